// Bounded copies: every result code, what the destination holds afterwards,
// nothing written past the capacity, and the invalid-parameter handler.
#include <vector>

#include "CrtTestSupport.h"

namespace {

// Stands in every unit the test did not fill itself. No text in the table contains 0xBDBD, so a
// stray write shows as a changed unit.
constexpr WCHAR kGuard = 0xBDBD;
// Must stay larger than the biggest capacity in the table, 8, so that some guard units are left
// behind the destination to check.
constexpr size_t kArea = 16;

enum class Op { kCopy, kCat, kCopyN };

struct BoundedCase {
  const char* edge;
  Op op;
  const char16_t* initial;  // destination text before the call; nullptr: capacity filled without terminator
  // Counted in WCHARs with the terminator: "abc" needs 4, so capacity 3 gives ERANGE.
  size_t capacity;
  const char16_t* source;
  size_t count;  // wcsncpy_s only
  errno_t result;
  const char16_t* expected;  // destination text afterwards
  // One for the EINVAL and ERANGE rows, none for success or STRUNCATE: cutting on request is not
  // an invalid parameter.
  int handlerCalls;
};

errno_t RunBounded(Op op, WCHAR* destination, size_t capacity, const WCHAR* source, size_t count) {
  switch (op) {
    case Op::kCopy:
      return wcscpy_s(destination, capacity, source);
    case Op::kCat:
      return wcscat_s(destination, capacity, source);
    case Op::kCopyN:
      return wcsncpy_s(destination, capacity, source, count);
  }
  return -1;
}

const BoundedCase kCases[] = {
    {"copy that fits with one to spare", Op::kCopy, u"old", 4, u"abc", 0, 0, u"abc", 0},
    {"copy one character too long", Op::kCopy, u"old", 3, u"abc", 0, ERANGE, u"", 1},
    {"copy of the empty text", Op::kCopy, u"o", 2, u"", 0, 0, u"", 0},
    {"copy from a null source empties", Op::kCopy, u"old", 8, nullptr, 0, EINVAL, u"", 1},
    {"copy into capacity 0 writes nothing", Op::kCopy, u"", 0, u"abc", 0, EINVAL, u"", 1},
    {"append that fits exactly", Op::kCat, u"abc", 7, u"def", 0, 0, u"abcdef", 0},
    {"append one character too long", Op::kCat, u"abc", 6, u"def", 0, ERANGE, u"", 1},
    {"append to an unterminated destination", Op::kCat, nullptr, 5, u"d", 0, EINVAL, u"", 1},
    {"append a null source", Op::kCat, u"abc", 8, nullptr, 0, EINVAL, u"", 1},
    {"append the empty text to a full buffer", Op::kCat, u"abc", 4, u"", 0, 0, u"abc", 0},
    {"counted copy shorter than the source", Op::kCopyN, u"old", 8, u"abcdef", 3, 0, u"abc", 0},
    {"counted copy of count 0 empties", Op::kCopyN, u"old", 8, u"abc", 0, 0, u"", 0},
    {"counted copy too long for the capacity", Op::kCopyN, u"old", 3, u"abcdef", 3, ERANGE, u"", 1},
    {"counted copy with _TRUNCATE cuts", Op::kCopyN, u"old", 4, u"abcdef", _TRUNCATE, STRUNCATE, u"abc", 0},
    {"counted copy with _TRUNCATE that fits", Op::kCopyN, u"old", 4, u"abc", _TRUNCATE, 0, u"abc", 0},
    {"counted copy from a null source", Op::kCopyN, u"old", 4, nullptr, 2, EINVAL, u"", 1},
};

class BoundedCopyTest : public InvalidParameterTest, public ::testing::WithParamInterface<BoundedCase> {};

TEST_P(BoundedCopyTest, ResultDestinationAndHandler) {
  const BoundedCase& c = GetParam();
  std::vector<WCHAR> area(kArea, kGuard);
  if (c.initial != nullptr) {
    std::u16string initial = c.initial;
    std::copy(initial.begin(), initial.end(), area.begin());
    // The terminator goes in only where it fits. "old" in capacity 3 stays unterminated, which a
    // plain copy must not mind, and with capacity 0 even unit 0 keeps its guard.
    if (initial.size() < c.capacity) area[initial.size()] = 0;
  } else {
    // No zero within the capacity: an append has to give up at the bound instead of searching on
    // into the guards.
    std::fill(area.begin(), area.begin() + static_cast<ptrdiff_t>(c.capacity), u'x');
  }
  // Cleared so that a value left by an earlier call cannot pass for the one expected below.
  errno = 0;
  errno_t result = RunBounded(c.op, area.data(), c.capacity, c.source, c.count);
  EXPECT_EQ(result, c.result);
  if (c.result != 0 && c.result != STRUNCATE) {
    EXPECT_EQ(errno, c.result) << "errno";
  }
  EXPECT_EQ(Calls(), c.handlerCalls) << "handler calls";
  // With capacity 0 the area holds guards only and no terminator, so reading it as text would run
  // off the vector.
  if (c.capacity > 0) {
    EXPECT_EQ(Utf8(area.data()), Utf8(c.expected));
  }
  for (size_t i = c.capacity; i < kArea; ++i) EXPECT_EQ(area[i], kGuard) << "written past the capacity at " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, BoundedCopyTest, ::testing::ValuesIn(kCases));

TEST_F(InvalidParameterTest, NullDestinationIsRefusedByEveryCopy) {
  EXPECT_EQ(wcscpy_s(nullptr, 8, u"abc"), EINVAL);
  EXPECT_EQ(wcscat_s(nullptr, 8, u"abc"), EINVAL);
  EXPECT_EQ(wcsncpy_s(nullptr, 8, u"abc", 2), EINVAL);
  EXPECT_EQ(Calls(), 3);
  // Copying nothing into nothing is no error.
  EXPECT_EQ(wcsncpy_s(nullptr, 0, u"abc", 0), 0);
  EXPECT_EQ(Calls(), 3);
}

TEST_F(InvalidParameterTest, SetReturnsThePreviousHandler) {
  _invalid_parameter_handler mine = _get_invalid_parameter_handler();
  ASSERT_NE(mine, nullptr);
  // From here to the last line no handler is installed. The last call puts the recorder back, and
  // the null it returns shows that the null was really stored.
  EXPECT_EQ(_set_invalid_parameter_handler(nullptr), mine);
  EXPECT_EQ(_get_invalid_parameter_handler(), nullptr);
  EXPECT_EQ(_set_invalid_parameter_handler(mine), nullptr);
}

// A plain TEST, since the fixture would install its recorder and the process would live on. Each
// EXPECT_DEATH runs its call in a child process, so the second is reached after the first has
// died.
TEST(InvalidParameterDeathTest, WithoutHandlerTheProcessEnds) {
  ASSERT_EQ(_get_invalid_parameter_handler(), nullptr);
  WCHAR small[2];
  EXPECT_DEATH(wcscpy_s(small, 2, u"abc"), "invalid parameter passed to wcscpy_s");
  EXPECT_DEATH(wcscat_s(nullptr, 2, u"abc"), "invalid parameter passed to wcscat_s");
}

}  // namespace
