// What the tool cannot foresee still ends it with one clear line and exit 1:
// no allocation failure or filesystem error escapes as an abort.
#include "ToolFixture.h"

namespace {

// Passing 0 as the position makes rfind try offset 0 alone, so a result of 0 means that the
// message starts with the prefix.
void ExpectOneLine(const ToolResult& result, const std::string& text) {
  EXPECT_EQ(1, result.exitCode) << result.err;
  ASSERT_EQ(1u, result.ErrLines().size()) << result.err;
  EXPECT_EQ(0u, result.err.rfind("lanvane: ", 0)) << result.err;
  EXPECT_NE(std::string::npos, result.err.find(text)) << result.err;
}

TEST_F(ToolTest, AnUnusableTemporaryFolderIsOneLine) {
  UseSample("server");
  ToolOptions options;
  options.environment["TMPDIR"] = (Directory() / "no-such-folder").string();
  ExpectOneLine(Run({"--dry-run", "disable", "0:130:0.0"}, options), "temp_directory_path");
  EXPECT_EQ("enabled", Adapter("{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C01}")["state"].String());
}

TEST_F(ToolTest, RunningOutOfMemoryIsOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  UseSample("workstation");
  const std::string before = StoreText();
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  // An entry with a five-digit index takes 91 bytes, so the text stays near 9 MB. That is far
  // below the limit of 100 << 20 = 104857600 bytes, which has to be reached by the import and not
  // by the size of the file.
  for (int i = 0; i < 100000; ++i) {
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Many\\k" + std::to_string(i) + "]\r\n\"v\"=\"" + std::string(40, 'y') +
            "\"\r\n";
  }
  ToolOptions options;
  options.addressSpaceLimit = 100u << 20;
  ExpectOneLine(Run({"machine", "import", WriteFile("many.reg", text).string()}, options),
                "stopped: not enough memory");
  // The limit binds the child process alone, so this process can still export the whole store for
  // the comparison.
  EXPECT_EQ(before, StoreText());
}

}  // namespace
