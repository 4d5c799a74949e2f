// The first bounded copy of a process installs the invalid-parameter handler.
// The trace object's own Configure makes that first copy, before its log is
// open, so the line announcing the handler is written nowhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QelPlatformTraits.h"
#include "QelSecure.h"
#include "TraceLogFixture.h"

namespace {

using QelSecureFirstCopyTest = TraceLogTest;

TEST_F(QelSecureFirstCopyTest, HandlerIsInstalledOnceAndItsNoticeIsWrittenNowhere) {
  // The runtime may start with a handler of its own (mingw-w64 does), never with this unit's.
  ASSERT_NE(_get_invalid_parameter_handler(), &QelSecureInvalidParameterHandler)
      << "this test needs a process of its own";
  ASSERT_EQ(ConfigureInTemp(g_QelDebug), 0);
  EXPECT_EQ(_get_invalid_parameter_handler(), &QelSecureInvalidParameterHandler);

  WCHAR buffer[2];
  EXPECT_EQ(QelSafeCopy(TEXT("Here"), 1, buffer, 2, TEXT("ab")), 34);
  EXPECT_EQ(QelSafeCat(TEXT("Here"), 2, buffer, 2, TEXT("ab")), 34);
  std::vector<std::string> expected;
  for (const char* report : {"Here (1): QelSafeCopy ERROR: strDestination size 0, or too small",
                             "Here (2): QelSafeCopy ERROR: strDestination size 0, or too small"}) {
    if (QelRuntimeCallsInvalidParameterHandler()) expected.push_back("QelSecureInvalidParameterHandler : ERROR");
    expected.push_back(report);
  }
  EXPECT_EQ(Messages(), expected);
}

}  // namespace
