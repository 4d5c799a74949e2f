/*
 * Checks where OutputDebugStringW sends its text, as the QEL_DEBUG_OUTPUT variable directs: to the
 * end of a named file, to standard error, or nowhere when unset. The fixture gives each test its
 * own file path and removes that file before and after. The variable belongs to the whole process,
 * so it is unset after each test.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class DebugOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs at the same time from sharing a file.
    m_Path = std::filesystem::temp_directory_path() /
             ("qel-debug-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
    std::filesystem::remove(m_Path);
  }
  void TearDown() override {
    unsetenv("QEL_DEBUG_OUTPUT");
    std::filesystem::remove(m_Path);
  }
  std::string ReadBack() const {
    // Binary mode keeps \r\n as written, so bytes are compared exactly.
    std::ifstream file(m_Path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::filesystem::path m_Path;
};

}  // namespace

TEST_F(DebugOutputTest, AppendsUtf8ToTheNamedFile) {
  setenv("QEL_DEBUG_OUTPUT", m_Path.c_str(), 1);
  OutputDebugStringW(u"first line\r\n");
  OutputDebugStringW(u"caf\u00E9 \U0001F600 \xD800!\n");  // an unpaired surrogate becomes U+FFFD
  OutputDebugStringW(nullptr);                            // ignored
  EXPECT_EQ(ReadBack(), "first line\r\ncaf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD!\n");
}

TEST_F(DebugOutputTest, DroppedWithoutTheVariable) {
  unsetenv("QEL_DEBUG_OUTPUT");
  OutputDebugStringW(u"nobody listens\n");
  EXPECT_FALSE(std::filesystem::exists(m_Path));
}

TEST_F(DebugOutputTest, DashAndStderrMeanStandardError) {
  // The target changes within one process, so the second round fails if the first value is
  // remembered.
  for (const char* target : {"-", "stderr"}) {
    setenv("QEL_DEBUG_OUTPUT", target, 1);
    ::testing::internal::CaptureStderr();
    OutputDebugStringW(u"to the console\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to the console\n") << target;
  }
}

TEST_F(DebugOutputTest, LinesOfManyThreadsStayWhole) {
  setenv("QEL_DEBUG_OUTPUT", m_Path.c_str(), 1);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  // Eight threads write 200 lines each, 1600 in all. Mixed writes would give a line of the wrong
  // length, and lost ones a lower count.
  const std::u16string line = std::u16string(100, u'x') + u"\n";
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kLines; ++i) OutputDebugStringW(line.c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream text(ReadBack());
  int count = 0;
  for (std::string read; std::getline(text, read); ++count) ASSERT_EQ(read, std::string(100, 'x'));
  EXPECT_EQ(count, kThreads * kLines);
}
