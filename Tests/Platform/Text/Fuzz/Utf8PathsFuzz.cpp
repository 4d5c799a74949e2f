// libFuzzer target of the UTF-8 codec: on any bytes, read as UTF-8 and as
// UTF-16 units, the vector path gives what the portable path gives (count,
// status and units), in both modes and at a capacity the first byte picks.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "TextUtf8Paths.h"

namespace {

constexpr size_t kSlack = 40;  // past the longest block either path may write

template <typename Unit, typename Vector, typename Portable>
void Compare(Vector vector, Portable portable, size_t capacity) {
  std::vector<Unit> a(capacity + kSlack, Unit(0x5A));
  std::vector<Unit> b(capacity + kSlack, Unit(0x5A));
  const QelText::CodecResult x = vector(capacity > 0 ? a.data() : nullptr, capacity);
  const QelText::CodecResult y = portable(capacity > 0 ? b.data() : nullptr, capacity);
  if (x.m_Status != y.m_Status || x.m_Count != y.m_Count) __builtin_trap();
  if (capacity > 0 && std::memcmp(a.data(), b.data(), y.m_Count * sizeof(Unit)) != 0) __builtin_trap();
  for (size_t k = capacity; k < a.size(); ++k) {
    if (a[k] != Unit(0x5A)) __builtin_trap();  // written past the capacity
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || !QelText::HasVectorUtf8()) return 0;
  const size_t shortBy = data[0] % 8;  // 0: roomy; else that many short of the need
  const auto* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  std::vector<WCHAR> units(length / 2);
  if (!units.empty()) std::memcpy(units.data(), text, units.size() * sizeof(WCHAR));
  for (const bool bReject : {false, true}) {
    const size_t wide = QelText::DecodeUtf8Portable(text, length, nullptr, 0, false).m_Count;
    Compare<WCHAR>([&](WCHAR* out, size_t cap) { return QelText::DecodeUtf8Vector(text, length, out, cap, bReject); },
                   [&](WCHAR* out, size_t cap) { return QelText::DecodeUtf8Portable(text, length, out, cap, bReject); },
                   shortBy == 0 ? wide + 8 : wide - std::min(wide, shortBy));
    if (units.empty()) continue;
    const size_t narrow = QelText::EncodeUtf8Portable(units.data(), units.size(), nullptr, 0, false).m_Count;
    Compare<char>(
        [&](char* out, size_t cap) { return QelText::EncodeUtf8Vector(units.data(), units.size(), out, cap, bReject); },
        [&](char* out, size_t cap) {
          return QelText::EncodeUtf8Portable(units.data(), units.size(), out, cap, bReject);
        },
        shortBy == 0 ? narrow + 8 : narrow - std::min(narrow, shortBy));
  }
  return 0;
}
