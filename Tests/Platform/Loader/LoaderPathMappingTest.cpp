// The one mapping of Windows paths onto the Linux file system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qel_paths.h"

namespace {

TEST(PathMappingTest, MapsEachFormOfWindowsPath) {
  setenv("QEL_SYSTEM_ROOT", "/srv/qel/", 1);
  struct Row {
    const char16_t* windows;
    const char* native;  // null: no mapping
  };
  const Row rows[] = {
      {u"C:\\Windows\\system32", "/srv/qel/c/Windows/system32"},      // drive letter, root's trailing slash dropped
      {u"d:\\Data\\x.txt", "/srv/qel/d/Data/x.txt"},                  // other drives by their lower-case letter
      {u"\\Program Files\\TAVEK", "/srv/qel/c/Program Files/TAVEK"},  // drive-less absolute: drive C:
      {u"C:\\a\\..\\..\\..\\etc\\passwd", "/srv/qel/c/etc/passwd"},   // ".." never climbs above the drive
      {u"C:\\a\\.\\b\\\\c\\", "/srv/qel/c/a/b/c"},                    // ".", doubled and trailing separators
      {u"C:", "/srv/qel/c"},                                          // the drive itself
      {u"\\\\?\\C:\\x", "/srv/qel/c/x"},                              // long-path prefix
      {u"/usr/lib/x.DLL", "/usr/lib/x.DLL"},                          // native absolute: as it is
      {u"/opt/qel\\Agent\\x.DLL", "/opt/qel/Agent/x.DLL"},            // native with appended Windows parts
      {u"Agent\\x.DLL", "Agent/x.DLL"},                               // relative: left relative
      {u"\\\\server\\share\\x.DLL", nullptr},                         // UNC: no mapping
      {u"//server/share", nullptr},                                   // UNC with slashes
  };
  for (const auto& row : rows) {
    std::string native = "untouched";
    bool mapped = QelMapWindowsPath(row.windows, native);
    EXPECT_EQ(mapped, row.native != nullptr) << std::u16string(row.windows).size();
    EXPECT_EQ(native, row.native ? row.native : "untouched");
  }
  std::string unused;
  EXPECT_FALSE(QelMapWindowsPath(nullptr, unused));
  unsetenv("QEL_SYSTEM_ROOT");
}

TEST(PathMappingTest, RootDefaultsBelowTheDataDirectory) {
  unsetenv("QEL_SYSTEM_ROOT");
  setenv("XDG_DATA_HOME", "/home/u/.data", 1);
  EXPECT_EQ(QelSystemRoot(), "/home/u/.data/lanvane/root");
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
