// Windows path names on the Linux file system (see qel_paths.h).
#include "qel_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "Kernel/Kernel.h"
#include "Text/Text.h"

namespace {

bool IsSlash(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Bytes outside A-Z pass unchanged, so the bytes of non-ASCII UTF-8 names must match exactly.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test must come first: std::equal gets no end for b and would read past a shorter one.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// Empty pieces are dropped, so "/a//b/" gives "a" and "b"; whether the path was absolute is lost,
// and callers put that back themselves.
std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Joins the components below a drive, dropping "." and letting ".." stop at the drive.
std::string JoinBelowDrive(const std::vector<std::string>& parts) {
  std::vector<std::string> kept;
  for (const auto& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  // Each part brings its own leading slash, so no parts give an empty string and "C:\" maps to the
  // drive's directory without a trailing slash.
  std::string joined;
  for (const auto& part : kept) joined += "/" + part;
  return joined;
}

// A variable that is set but empty counts as unset and falls through to the next choice.
std::string DataHomeRoot() {
  if (auto data = QelKernel::ReadEnvironment("XDG_DATA_HOME"); data && !data->empty()) return *data + "/lanvane/root";
  if (auto home = QelKernel::ReadEnvironment("HOME"); home && !home->empty())
    return *home + "/.local/share/lanvane/root";
  return "/tmp/lanvane/root";
}

// lstat does not follow links, so a dangling symbolic link still counts as an existing entry.
bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// The entry of `directory` equal to `name` ignoring ASCII case (the smallest such
// name when several are), or `name` itself when none is.
std::string MatchEntry(const std::string& directory, const std::string& name) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return name;
  std::string best;
  while (const dirent* entry = readdir(dir)) {
    std::string_view candidate(entry->d_name);
    // Taking the smallest match makes the result independent of the order in which readdir lists
    // entries.
    if (EqualsIgnoringAsciiCase(candidate, name) && (best.empty() || candidate < best)) best = candidate;
  }
  closedir(dir);
  return best.empty() ? name : best;
}

}  // namespace

std::string QelSystemRoot() {
  auto configured = QelKernel::ReadEnvironment("QEL_SYSTEM_ROOT");
  std::string root = configured && !configured->empty() ? *configured : DataHomeRoot();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

bool QelMapWindowsPath(const WCHAR* windowsPath, std::string& native) {
  if (!windowsPath) return false;
  std::u16string_view path(windowsPath);
  // This must precede the UNC test, which would otherwise refuse "\\?\C:\x" for its two leading
  // backslashes.
  if (path.size() >= 4 && path.substr(0, 4) == u"\\\\?\\") path.remove_prefix(4);
  if (path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1])) return false;  // UNC

  char drive = 0;
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') {
    drive = AsciiLower(static_cast<char>(path[0]));
    path.remove_prefix(2);
  } else if (!path.empty() && path[0] == u'\\') {
    // A path rooted without a drive goes to C; one starting with a forward slash does not come
    // here and stays a native path.
    drive = 'c';
  }

  std::string text = QelText::Utf16ToUtf8(path);
  // Replacing after the conversion is sound because UTF-8 never uses the backslash byte inside a
  // longer sequence.
  std::replace(text.begin(), text.end(), '\\', '/');
  // With the root "/r", "D:\a\..\B" becomes "/r/d/B": only the drive letter is lowercased.
  if (drive)
    native = QelSystemRoot() + "/" + drive + JoinBelowDrive(SplitComponents(text));
  else
    native = text;  // native absolute, or relative
  return true;
}

// Works from left to right, looking up each name in the directory already resolved. If the disk
// holds "/r/foo/Bar", "/r/Foo/bar" becomes "/r/foo/Bar". Names without a match keep their
// spelling, so a path yet to be created still comes back whole.
std::string QelResolvePathCase(const std::string& native) {
  std::string resolved = native.starts_with('/') ? "/" : "";
  for (const auto& part : SplitComponents(native)) {
    std::string directory = resolved;
    std::string candidate = resolved + (resolved.empty() || resolved.ends_with('/') ? "" : "/") + part;
    // An exact match wins over other spellings and saves a directory scan.
    if (!Exists(candidate) && part != "." && part != "..") {
      candidate = directory + (directory.empty() || directory.ends_with('/') ? "" : "/") + MatchEntry(directory, part);
    }
    resolved = candidate;
  }
  return resolved.empty() ? native : resolved;
}
