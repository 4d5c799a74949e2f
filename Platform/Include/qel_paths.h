// How Windows paths name files on Linux. One rule for every piece of the
// platform layer that opens a file by a Windows name:
//   "C:\dir\file"   -> <root>/c/dir/file   (any drive letter, as its lower-case letter)
//   "\dir\file"     -> <root>/c/dir/file   (drive-less absolute: the system drive C:)
//   "\\?\C:\dir"    -> as "C:\dir"         (the long-path prefix is dropped)
//   "/dir/file"     -> /dir/file           (a native absolute path is taken as it is)
//   "dir\file"      -> dir/file            (relative: left to the caller to anchor)
// <root> is the directory named by the environment variable QEL_SYSTEM_ROOT; without
// it, $XDG_DATA_HOME/lanvane/root (or ~/.local/share/lanvane/root). Backslashes become
// slashes everywhere; "." and ".." of a mapped Windows path never climb above its
// drive. UNC paths ("\\server\share") have no mapping.
#pragma once

#include <string>

#include "windef.h"

// The native path of a Windows path; false (and `native` untouched) when it has none.
QEL_PLATFORM_API bool QelMapWindowsPath(const WCHAR* windowsPath, std::string& native);

// The directory that stands for the drive letters, without a trailing slash.
QEL_PLATFORM_API std::string QelSystemRoot();

// `native` with each component that does not exist as written replaced by the one
// entry of its directory that equals it ignoring ASCII letter case (Windows names
// compare so). Components that match nothing are kept as written.
QEL_PLATFORM_API std::string QelResolvePathCase(const std::string& native);
