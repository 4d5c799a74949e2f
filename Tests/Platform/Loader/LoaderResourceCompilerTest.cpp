// qelrc, run as a process on .rc files it must refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Writes .rc text into a scratch directory, runs the resource compiler on it through the shell,
// and hands back the exit code with everything printed to standard error. Both tests judge by that
// pair alone: refused input must give 1 and an error text holding the expected message, accepted
// input must give 0. The generated output is deleted unread.
struct Outcome {
  int m_nExitCode;
  std::string m_errors;
};

Outcome Compile(const std::string& rcText) {
  // The process ID keeps test processes running side by side apart; calls within one process reuse
  // the name, so each clears the directory before it returns.
  fs::path dir = fs::temp_directory_path() / ("qelrc-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path rc = dir / "input.rc", cpp = dir / "output.cpp", log = dir / "errors.txt";
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // compiler starts.
  std::ofstream(rc) << rcText;
  std::string command =
      std::string(QEL_RESOURCE_COMPILER) + " " + rc.string() + " " + cpp.string() + " 2>" + log.string();
  int status = std::system(command.c_str());
  std::ifstream errors(log);
  // A shell that did not exit normally gives -1, which matches neither expected code.
  Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                  std::string(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>())};
  fs::remove_all(dir);
  return outcome;
}

TEST(ResourceCompilerTest, RefusesBadInputNamingTheLine) {
  struct Row {
    const char* rc;
    const char* message;
  };
  const Row rows[] = {
      {"STRINGTABLE\n{\n  1, \"a\\qb\"\n}\n", "input.rc:3: unknown escape \\q"},
      {"STRINGTABLE\n{\n  1, \"a\"\n  1, \"b\"\n}\n", "input.rc:4: string id 1 defined twice"},
      {"STRINGTABLE\n{\n  IDS_NOWHERE, \"a\"\n}\n", "input.rc:3: unknown string id 'IDS_NOWHERE'"},
      {"STRINGTABLE\n{\n  65536, \"a\"\n}\n", "input.rc:3: string id 65536 is above 65535"},
      {"STRINGTABLE\n{\n  1, \"open\n}\n", "input.rc:3: string not closed"},
      {"STRINGTABLE\n{\n  1, \"\"\n}\n", "input.rc:3: empty string for id 1"},
      {"STRINGTABLE\n{\n  1, \"a\" junk\n}\n", "input.rc:3: text after the string"},
      {"STRINGTABLE\n{\n  1, \"\\xFF\\xFE\xC3\"\n}\n", "input.rc:3: invalid UTF-8"},
      {"STRINGTABLE\nBEGIN\n  1, \"a\"\n", "input.rc: STRINGTABLE not closed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rc);
    Outcome outcome = Compile(row.rc);
    EXPECT_EQ(outcome.m_nExitCode, 1);
    // Searched for, not compared whole, because the compiler is given the full path and other text
    // may surround the message.
    EXPECT_NE(outcome.m_errors.find(row.message), std::string::npos) << outcome.m_errors;
  }
}

TEST(ResourceCompilerTest, AcceptsTheSubsetOfRcItReads) {
  Outcome outcome = Compile(
      "#pragma code_page(65001)\n#include <windows.h>\n#define IDS_A 10 // ten\n"
      "LANGUAGE 0x09, 0x01\nSTRINGTABLE DISCARDABLE\nBEGIN\n  IDS_A L\"x // not a comment\"\nEND\n"
      "STRINGTABLE\n{\n  11 \"y\"\n}\n");
  EXPECT_EQ(outcome.m_nExitCode, 0) << outcome.m_errors;
}

}  // namespace
