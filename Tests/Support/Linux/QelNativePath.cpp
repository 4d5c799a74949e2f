/*
 * Maps through the platform layer; a failed mapping fails the test without stopping it.
 */
#include "QelNativePath.h"

#include <gtest/gtest.h>

#include "qel_paths.h"

std::filesystem::path QelNativePath(const std::basic_string<WCHAR>& windowsPath) {
  std::string native;
  EXPECT_TRUE(QelMapWindowsPath(windowsPath.c_str(), native));
  return native;
}
