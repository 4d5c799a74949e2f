// Files the tool writes: never through a planted link, never over a device,
// a pipe or a folder, and never open to other users' writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ToolFixture.h"

namespace {

// The umask of this process (and so of the tool it runs) while the object lives.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, so this one call both sets the new mask and saves the old
  // one for the destructor.
  explicit ScopedUmask(mode_t mask) : m_previous(umask(mask)) {}
  ~ScopedUmask() { umask(m_previous); }

 private:
  mode_t m_previous;
};

// lstat describes a link itself and not its target, which the link checks depend on. A path that
// cannot be examined gives 0, which matches no file type but would also pass a test for absent
// permission bits, so such a test must first check that the file exists.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

bool IsLink(const std::filesystem::path& path) { return S_ISLNK(ModeOf(path)); }

TEST_F(ToolTest, ExportNeverWritesThroughAPlantedLink) {
  UseSample("server");
  const std::filesystem::path victim = WriteFile("victim.txt", "precious");
  const std::filesystem::path file = Directory() / "out.reg";
  // The old temporary name beside the target, and the target itself, as links to the victim.
  std::filesystem::create_symlink(victim, Directory() / "out.reg.partial");
  ASSERT_EQ(0, Run({"machine", "export", file.string()}).exitCode);
  EXPECT_EQ("precious", ReadWholeFile(victim));
  EXPECT_TRUE(IsLink(Directory() / "out.reg.partial"));

  const std::filesystem::path linked = Directory() / "linked.reg";
  std::filesystem::create_symlink(victim, linked);
  // Both runs must be refused: --force may permit replacing an existing file, but it must not turn
  // a link into an acceptable target.
  for (const bool force : {false, true}) {
    std::vector<std::string> args{"machine", "export", linked.string()};
    if (force) args.push_back("--force");
    const ToolResult refused = Run(args);
    EXPECT_EQ(1, refused.exitCode) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("is not a regular file")) << refused.err;
  }
  EXPECT_EQ("precious", ReadWholeFile(victim));
  EXPECT_TRUE(IsLink(linked));
}

TEST_F(ToolTest, ForceReplacesOnlyARegularFile) {
  UseSample("workstation");
  // Nothing in the test opens the other end of the pipe, so a tool that simply opened it for
  // writing would block instead of reporting an error.
  const std::filesystem::path fifo = Directory() / "pipe.reg";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::filesystem::path folder = Directory() / "folder.reg";
  std::filesystem::create_directory(folder);
  for (const std::filesystem::path& target : {fifo, folder}) {
    const ToolResult refused = Run({"machine", "export", target.string(), "--force"});
    EXPECT_EQ(1, refused.exitCode) << target;
    ASSERT_EQ(1u, refused.ErrLines().size()) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("is not a regular file")) << refused.err;
  }
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo))) << "the pipe was replaced";
  EXPECT_TRUE(S_ISDIR(ModeOf(folder)));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(Directory())) left.push_back(entry.path().filename());
  // The targets end in ".reg" and do not match, while a name built by adding a suffix, such as
  // "pipe.reg.partial", contains ".reg." and is caught.
  for (const std::string& name : left)
    EXPECT_EQ(std::string::npos, name.find(".reg.")) << "a temporary file stayed: " << name;
}

TEST_F(ToolTest, TheTraceLogIsNeverOpenedThroughALink) {
  UseSample("server");
  const std::filesystem::path victim = WriteFile("victim.txt", "precious");
  const std::filesystem::path log = LogFile();
  // Making the sample runs the tool, which may already have written a log. The name has to be
  // free, or create_symlink would throw. Removing a file that does not exist is no error.
  std::filesystem::remove(log);
  std::filesystem::create_symlink(victim, log);
  // The command itself must still succeed: a log that cannot be opened costs the trace and not the
  // listing.
  Ok({"list"});
  EXPECT_EQ("precious", ReadWholeFile(victim));
  EXPECT_TRUE(IsLink(log));
}

TEST_F(ToolTest, AStoreWhoseLogFolderIsALinkIsNotInstalled) {
  const std::filesystem::path elsewhere = Directory() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  // The link is put in place before the first run of the tool, because the case under test is the
  // creation of the store.
  std::filesystem::create_symlink(elsewhere, Store().string() + ".logs");
  const ToolResult refused = Run({"machine", "new", "server"});
  EXPECT_EQ(1, refused.exitCode);
  EXPECT_NE(std::string::npos, refused.err.find("is a link or not a folder")) << refused.err;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_TRUE(IsLink(Store().string() + ".logs"));
}

TEST_F(ToolTest, WhatTheToolMakesIsNeverOpenToOtherUsersWrites) {
  // With a mask of 0 the system strips no permission bits, so the modes checked below are those
  // the tool itself asked for or set. Under a usual mask of 022, a file created with 0666 would
  // end as 0644 and hide the mistake.
  ScopedUmask open(0);
  const std::filesystem::path home = Directory() / "home";
  ToolOptions options;
  // The empty value removes QEL_REGISTRY from the child's environment, so the tool falls back to
  // its default store below XDG_DATA_HOME.
  options.environment = {{"QEL_REGISTRY", ""}, {"XDG_DATA_HOME", home.string()}};
  ASSERT_EQ(0, RunTool({"list"}, options).exitCode);
  EXPECT_EQ(0700u, ModeOf(home / "lanvane") & 0777) << "the per-user data folder";
  const std::filesystem::path exported = home / "out.reg";
  ASSERT_EQ(0, RunTool({"machine", "export", exported.string()}, options).exitCode);
  const std::filesystem::path log = home / "lanvane/registry.db.logs/Lanvane.txt";
  for (const std::filesystem::path& file : {home / "lanvane/registry.db", log, exported}) {
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    // 022 covers the write bits of group and others: 0644 & 022 is 0, while 0664 & 022 leaves 020
    // and fails.
    EXPECT_EQ(0u, ModeOf(file) & 022) << file << " is writable by others";
  }
  EXPECT_EQ(0600u, ModeOf(log) & 0777);
  EXPECT_EQ(0700u, ModeOf(log.parent_path()) & 0777) << "the store's log folder";
}

TEST_F(ToolTest, AStoreInAWorldWritableFolderKeepsItsLogInThePerUserFolder) {
  // Two stores of one name in two such folders: each its own log there.
  std::vector<std::filesystem::path> logs;
  for (const char* folder : {"shared", "other"}) {
    const std::filesystem::path shared = Directory() / folder;
    std::filesystem::create_directory(shared);
    // The mode is set with chmod because the one given at creation is cut by the umask. 01777 lets
    // every user write and adds the sticky bit, as is usual for /tmp.
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    ToolOptions options;
    options.environment["QEL_REGISTRY"] = (shared / "lab.db").string();
    ASSERT_EQ(0, Run({"machine", "new", "server"}, options).exitCode);
    ASSERT_EQ(0, Run({"list"}, options).exitCode);
    const std::filesystem::path log = Run({"--json", "log"}, options).Json()["file"].String();
    // Going up twice drops the file name and the store's own log folder, which leaves the per-user
    // data folder.
    EXPECT_EQ(Directory() / "home/lanvane", log.parent_path().parent_path()) << log;
    EXPECT_TRUE(std::filesystem::is_regular_file(log)) << log;
    EXPECT_EQ(0700u, ModeOf(log.parent_path()) & 0777) << log;
    EXPECT_FALSE(std::filesystem::exists(shared / "Lanvane.txt"));
    EXPECT_FALSE(std::filesystem::exists(shared / "lab.db.logs"));
    logs.push_back(log);
  }
  // Both stores are called lab.db, so a log folder named after the file name alone would be shared
  // by the two.
  EXPECT_NE(logs[0], logs[1]);
}

}  // namespace
