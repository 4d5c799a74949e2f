#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(ProcessHeap, ZeroedBlocksAreZeroAndFreeAcceptsNull) {
  const HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap, GetProcessHeap());
  constexpr SIZE_T kSize = 4096;
  // Dirty a block first, so that the zeroed one cannot be zero by chance of reuse.
  auto* dirty = static_cast<unsigned char*>(HeapAlloc(heap, 0, kSize));
  ASSERT_NE(dirty, nullptr);
  std::memset(dirty, 0xBD, kSize);
  EXPECT_TRUE(HeapFree(heap, 0, dirty));
  auto* zeroed = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, kSize));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % 16, 0u);  // Windows' 64-bit heap alignment
  for (SIZE_T i = 0; i < kSize; ++i) ASSERT_EQ(zeroed[i], 0) << "at " << i;
  EXPECT_TRUE(HeapFree(heap, 0, zeroed));
  void* empty = HeapAlloc(heap, 0, 0);
  EXPECT_NE(empty, nullptr);  // a zero-byte request still gives a block
  EXPECT_TRUE(HeapFree(heap, 0, empty));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
}
