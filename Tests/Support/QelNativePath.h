// The file that a Windows path names for the platform under the tests: on
// Linux the platform layer's mapping below QEL_SYSTEM_ROOT, on Windows the
// path itself (in CI a temporary Wine prefix).
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

std::filesystem::path QelNativePath(const std::basic_string<WCHAR>& windowsPath);
