/*
 * Drives the bounded copy and append at the edges of their capacity and compares the returned
 * code, the destination and the lines left in the trace log. A table covers the forms that take an
 * explicit capacity; separate tests cover a null destination, capacity 0, the fixed-array forms
 * and the handler itself. A failure is logged as one line or two, depending on whether the runtime
 * calls the invalid-parameter handler, so the expected lines are adjusted to the runtime before
 * they are compared.
 */
#include "QelSecure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "QelPlatformTraits.h"
#include "QelUnderWine.h"
#include "TraceLogFixture.h"

namespace {

using Text = std::basic_string<WCHAR>;

constexpr WCHAR kFill = 0xBDBD;  // marks buffer units that nothing may write
const WCHAR kCaller[] = TEXT("Caller\\Unit");
constexpr int kCallerLine = 77;
const char kHandlerLine[] = "QelSecureInvalidParameterHandler : ERROR";

// The lines of one failed call: the handler's, where the runtime calls it, then the report.
std::vector<std::string> FailureLines(const std::string& report) {
  // The handler runs inside the failing runtime call, so its line comes before the report.
  if (!QelRuntimeCallsInvalidParameterHandler()) return {report};
  return {kHandlerLine, report};
}

enum class Operation { kCopy, kCat };

// Results are errno values: 0 for success, 22 (EINVAL) for a bad argument, 34 (ERANGE) for a
// destination that is too small.
struct Case {
  const char* edge;
  Operation operation;
  // Text() differs from nothing: it gives a real buffer that starts with a terminator.
  std::optional<Text> initial;  // nothing: a null destination
  // Counted in WCHAR units with the terminator included, so "abc" needs 4.
  size_t capacity;
  const WCHAR* source;
  int result;
  Text expected;
  const char* error;          // the error line, nothing for success
  bool bWineDiffers = false;  // Wine's msvcrt answers otherwise than Windows
};

class QelSafeCopyTest : public GlobalTraceLogTest, public ::testing::WithParamInterface<Case> {};

TEST_P(QelSafeCopyTest, ResultDestinationAndReport) {
  const Case& c = GetParam();
  if (c.bWineDiffers && QelUnderWine()) GTEST_SKIP() << "Wine differs from Windows here";
  // The buffer holds the initial text (no terminator if it is as long as the
  // capacity) and guard units beyond the capacity.
  std::vector<WCHAR> buffer(c.capacity + 4, kFill);
  if (c.initial) {
    std::copy(c.initial->begin(), c.initial->end(), buffer.begin());
    // For "abcd" with capacity 4 a terminator would land on buffer[4], the first guard unit, and
    // the guard check below would fail whatever the call did.
    if (c.initial->size() < c.capacity) {
      buffer[c.initial->size()] = 0;
    }
  }
  WCHAR* destination = c.initial ? buffer.data() : nullptr;
  const int result = c.operation == Operation::kCopy
                         ? QelSafeCopy(kCaller, kCallerLine, destination, c.capacity, c.source)
                         : QelSafeCat(kCaller, kCallerLine, destination, c.capacity, c.source);
  EXPECT_EQ(result, c.result);
  if (c.initial) {
    // The search stops at the capacity, so a result without a terminator is compared at full
    // length and does not run on into the guard units.
    const auto end = std::find(buffer.begin(), buffer.begin() + c.capacity, WCHAR{0});
    EXPECT_EQ(Text(buffer.begin(), end), c.expected);
    EXPECT_TRUE(std::all_of(buffer.begin() + c.capacity, buffer.end(), [](WCHAR u) { return u == kFill; }))
        << "written beyond the capacity";
  }

  const std::vector<std::string> messages = Messages();
  if (c.error == nullptr) {
    EXPECT_TRUE(messages.empty());
  } else {
    EXPECT_EQ(messages, FailureLines(c.error));
  }
}

// Appending "def" to "abc" needs 3 + 3 + 1 = 7 units, so capacity 7 succeeds and 6 gives 34. A
// failed call leaves an empty text, even where "zz" or "abc" stood before. The report follows the
// code: an unterminated destination gives 22 like a null source does, and so gets the same
// message.
INSTANTIATE_TEST_SUITE_P(
    Cases, QelSafeCopyTest,
    ::testing::Values(
        Case{"copy fits", Operation::kCopy, Text(), 4, TEXT("abc"), 0, TEXT("abc"), nullptr},
        Case{"copy one short", Operation::kCopy, Text(TEXT("zz")), 3, TEXT("abc"), 34, TEXT(""),
             "Caller\\Unit (77): QelSafeCopy ERROR: strDestination size 0, or too small"},
        Case{"append fits", Operation::kCat, Text(TEXT("abc")), 7, TEXT("def"), 0, TEXT("abcdef"), nullptr},
        Case{"append one short", Operation::kCat, Text(TEXT("abc")), 6, TEXT("def"), 34, TEXT(""),
             "Caller\\Unit (77): QelSafeCopy ERROR: strDestination size 0, or too small"},
        Case{"null source", Operation::kCopy, Text(TEXT("zz")), 8, nullptr, 22, TEXT(""),
             "Caller\\Unit (77): QelSafeCopy ERROR: NULL == strSource"},
        Case{"append of a null source", Operation::kCat, Text(TEXT("zz")), 8, nullptr, 22, TEXT(""),
             "Caller\\Unit (77): QelSafeCopy ERROR: NULL == strSource"},
        Case{"append to an unterminated destination", Operation::kCat, Text(TEXT("abcd")), 4, TEXT("e"), 22, TEXT(""),
             "Caller\\Unit (77): QelSafeCopy ERROR: NULL == strSource", true}),  // Wine 8 gives 34 (ERANGE)
    [](const ::testing::TestParamInfo<Case>& info) {
      // The edge becomes part of the test name, which may not contain spaces and must be unique
      // within the suite.
      std::string name = info.param.edge;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

using QelSafeCopyReportTest = GlobalTraceLogTest;

// A null destination is reported under this unit's own name, not the caller's.
TEST_F(QelSafeCopyReportTest, NullDestinationNamesTheUnitItself) {
  EXPECT_EQ(QelSafeCopy(kCaller, kCallerLine, nullptr, 8, TEXT("abc")), 22);
  EXPECT_EQ(QelSafeCat(kCaller, kCallerLine, nullptr, 8, TEXT("abc")), 22);
  const std::vector<std::string> messages = Messages();
  // 2 where the runtime calls the handler, otherwise 1.
  const size_t perCall = FailureLines("").size();  // the report is each call's last line
  ASSERT_EQ(messages.size(), 2 * perCall);
  // Visits the reports only: indexes 1 and 3 of four lines with the handler, 0 and 1 of two
  // without it.
  for (size_t i = perCall - 1; i < messages.size(); i += perCall) {
    // rfind from position 0 tests for a prefix. The number after the parenthesis is not compared,
    // so the unit's lines may move.
    EXPECT_EQ(messages[i].rfind("..\\..\\Common\\Src\\QelSecure (", 0), 0u) << messages[i];
    EXPECT_NE(messages[i].find("): QelSafeCopy ERROR: NULL == strDestination"), std::string::npos) << messages[i];
  }
}

// Capacity 0 is reported as a null source, and nothing is written.
TEST_F(QelSafeCopyReportTest, CapacityZeroLeavesTheDestinationAlone) {
  // A visible first unit shows whether the failing call cleared the destination, as it does when
  // the capacity is not 0.
  WCHAR buffer[2] = {TEXT('q'), kFill};
  EXPECT_EQ(QelSafeCopy(kCaller, kCallerLine, buffer, 0, TEXT("a")), 22);
  EXPECT_EQ(buffer[0], TEXT('q'));
  EXPECT_EQ(buffer[1], kFill);
  EXPECT_EQ(Messages(), FailureLines("Caller\\Unit (77): QelSafeCopy ERROR: NULL == strSource"));
}

// Here the capacity comes from the array type, and the call logs an entry and an exit line with
// its result around whatever the copy itself reports.
TEST_F(QelSafeCopyReportTest, TracedFixedArrayFormsWrapTheCopyInAScope) {
  WCHAR path[260];
  WCHAR line[1024];
  EXPECT_EQ(QelSafeCopy(kCaller, kCallerLine, path, TEXT("dir")), 0);
  EXPECT_EQ(QelSafeCat(kCaller, kCallerLine, path, TEXT("\\file")), 0);
  EXPECT_EQ(Text(path), Text(TEXT("dir\\file")));
  const Text tooLong(1024, TEXT('x'));
  // 1024 characters and the terminator need 1025 units; the next call drops one character and fits
  // exactly.
  EXPECT_EQ(QelSafeCopy(kCaller, kCallerLine, line, tooLong.c_str()), 34) << "capacity is the array's 1024";
  EXPECT_EQ(QelSafeCopy(kCaller, kCallerLine, line, tooLong.substr(1).c_str()), 0);

  // The log is read as entries, not through Messages(), because the tier is checked as well as the
  // text.
  const std::vector<QelLogLine> log = QelReadLog(LogPath());
  std::vector<std::string> messages;
  for (const QelLogLine& entry : log) {
    messages.push_back(entry.message);
  }
  std::vector<std::string> expected = {
      "ENTRY:  QelSafeCopy",
      "EXIT:  QelSafeCopy, nReturn=0",
      "ENTRY:  QelSafeCat",
      "EXIT:  QelSafeCat, nReturn=0",
      "ENTRY:  QelSafeCopy",
      kHandlerLine,
      "Caller\\Unit (77): QelSafeCopy ERROR: strDestination size 0, or too small",
      "EXIT:  QelSafeCopy, nReturn=34",
      "ENTRY:  QelSafeCopy",
      "EXIT:  QelSafeCopy, nReturn=0",
  };
  // Index 5 is the handler's line. Removing it shifts the report from index 6 to 5, which is why
  // the report is addressed from the end below: 10 - 4 = 6, or 9 - 4 = 5.
  if (!QelRuntimeCallsInvalidParameterHandler()) expected.erase(expected.begin() + 5);
  EXPECT_EQ(messages, expected);
  // Must stop the test on a mismatch, since the next lines index into the log.
  ASSERT_EQ(log.size(), expected.size());
  EXPECT_EQ(log[0].tier, 1);
  EXPECT_EQ(log[expected.size() - 4].tier, 1) << "lines inside the scope show its depth";
}

// The handler serves every invalid-parameter condition of the runtime, not only the copies.
TEST_F(QelSafeCopyReportTest, HandlerKeepsOtherRuntimeCallsFromEndingTheProcess) {
  WCHAR buffer[4];
  // This copy succeeds and logs nothing; it is here so that the handler is in place even if no
  // earlier test made a copy.
  QelSafeCopy(kCaller, kCallerLine, buffer, 4, TEXT("a"));
  EXPECT_EQ(_get_invalid_parameter_handler(), &QelSecureInvalidParameterHandler);
  if (!QelRuntimeCallsInvalidParameterHandler()) GTEST_SKIP() << "this runtime never calls the handler";
  // Five characters and a terminator do not fit 4 units. The runtime is called directly, so the
  // handler's line appears with no report after it.
  EXPECT_NE(wcsncpy_s(buffer, 4, TEXT("abcdef"), 5), 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{kHandlerLine});
}

}  // namespace
