/*
 * Hands the text over as a path, with no translation.
 */
#include "QelNativePath.h"

std::filesystem::path QelNativePath(const std::basic_string<WCHAR>& windowsPath) { return windowsPath; }
