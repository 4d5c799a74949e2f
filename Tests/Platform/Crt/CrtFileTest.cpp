// Streams of _wfsopen: modes, text-mode line ends, lengths, and share modes
// enforced within one process and against another process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "CrtTestSupport.h"

namespace {

// Opens streams through _wfsopen in a fresh temporary directory, writes with wide, narrow and
// low-level calls, and compares the bytes the file then holds. Contents and Write use standard
// file streams, so the translation under test does not judge itself. The base fixture is set up
// first and torn down last; its Calls() counts the invalid-parameter reports, which tells a misuse
// from an ordinary failure to open. The share-mode tests hold one stream open while a second open
// is tried, first in this process and then across fork.
class FileTest : public InvalidParameterTest {
 protected:
  void SetUp() override {
    InvalidParameterTest::SetUp();
    // A writable array, because mkdtemp replaces the six X characters in place; the finished name
    // is copied to m_directory afterwards.
    char pattern[] = "/tmp/qel-crt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_directory = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + m_directory + "'";
    // Runs before the base fixture's TearDown, the reverse of the order in SetUp.
    EXPECT_EQ(std::system(command.c_str()), 0);
    InvalidParameterTest::TearDown();
  }

  std::string Path(const char* name) const { return m_directory + "/" + name; }
  std::u16string WidePath(const char* name) const { return Widen(Path(name)); }
  FILE* Open(const char* name, const WCHAR* mode, int share = _SH_DENYNO) {
    return _wfsopen(WidePath(name).c_str(), mode, share);
  }

  // Returns the bytes untranslated. A file that cannot be opened also yields an empty string.
  std::string Contents(const char* name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  void Write(const char* name, const std::string& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out << bytes;
  }

  std::string m_directory;
};

std::string ReadAll(FILE* stream) {
  std::string text;
  // An int, so that EOF stays distinct from the byte 0xFF.
  int c;
  while ((c = std::fgetc(stream)) != EOF) text += static_cast<char>(c);
  return text;
}

TEST_F(FileTest, TextModeWritesCrLfAndUtf8) {
  const WCHAR* modes[] = {u"w", u"wt"};
  for (const WCHAR* mode : modes) {
    FILE* stream = Open("text.txt", mode);
    ASSERT_NE(stream, nullptr);
    // The count is of the wide units given, not of bytes written: four letters and the LF make 5,
    // while the file receives 8 bytes, two each for the two accented letters and two for the line
    // end.
    EXPECT_EQ(fwprintf(stream, u"%s\n", u"gr\u00fc\u00df"), 5);
    // Narrow text is taken as bytes: the UTF-8 pair passes unchanged and just the LF is
    // translated.
    EXPECT_GE(std::fputs("narrow \xc3\xa9\n", stream), 0);
    EXPECT_GE(fputws(u"a\r\n", stream), 0);
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(Contents("text.txt"),
              "gr\xc3\xbc\xc3\x9f\r\n"
              "narrow \xc3\xa9\r\n"
              "a\r\r\n")  // every LF gains a CR, as on Windows
        << Utf8(mode);
  }
  FILE* binary = Open("binary.txt", u"wb");
  ASSERT_NE(binary, nullptr);
  fwprintf(binary, u"x\ny\n");
  std::fclose(binary);
  EXPECT_EQ(Contents("binary.txt"), "x\ny\n");
}

// _write goes past the stream's buffer to its descriptor, which keeps the
// stream's translation mode; any other descriptor takes the bytes as they are.
TEST_F(FileTest, LowLevelWritesKeepTheStreamsMode) {
  const struct {
    const WCHAR* mode;
    std::string expected;
  } cases[] = {
      {u"w", "first\r\nraw\r\n\r\nlast\r\n"},
      {u"a+", "first\r\nraw\r\n\r\nlast\r\n"},
      {u"wb", "first\nraw\n\nlast\n"},
  };
  for (const auto& c : cases) {
    // Without this the "a+" case would append to what the "w" case left behind.
    std::remove(Path("low.txt").c_str());
    FILE* stream = Open("low.txt", c.mode, _SH_DENYWR);
    ASSERT_NE(stream, nullptr) << Utf8(c.mode);
    fputws(u"first\n", stream);
    // _write bypasses the stream's buffer, so "first" has to reach the file beforehand or it would
    // land after "raw".
    std::fflush(stream);
    // Five bytes are given, and in text mode seven are written, because each of the two LFs gains
    // a CR.
    EXPECT_EQ(_write(_fileno(stream), "raw\n\n", 5), 5) << "the caller's bytes are counted";
    EXPECT_EQ(_write(_fileno(stream), "", 0), 0);
    fputws(u"last\n", stream);
    std::fclose(stream);
    EXPECT_EQ(Contents("low.txt"), c.expected) << Utf8(c.mode);
  }

  // Opened without a stream, so there is no translation mode to apply and the three bytes arrive
  // as three.
  const int plain = open(Path("plain.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(_write(plain, "a\nb", 3), 3);
  close(plain);
  EXPECT_EQ(Contents("plain.txt"), "a\nb");
}

TEST_F(FileTest, LowLevelWritesRefuseABadDescriptorOrBuffer) {
  // Reset before each call so that an error left by an earlier one cannot pass for the expected
  // one.
  errno = 0;
  EXPECT_EQ(_write(-1, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  // The bad descriptor is the first report of an invalid parameter and the null buffer below is
  // the second.
  EXPECT_EQ(Calls(), 1);
  FILE* stream = Open("refused.txt", u"w");
  ASSERT_NE(stream, nullptr);
  errno = 0;
  EXPECT_EQ(_write(_fileno(stream), nullptr, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(Calls(), 2);
  const int reader = open(Path("refused.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  errno = 0;
  EXPECT_EQ(_write(reader, "x", 1), -1) << "a descriptor open for reading only";
  EXPECT_EQ(errno, EBADF);
  close(reader);
  std::fclose(stream);
  // The refused calls left nothing behind, neither in the file nor in the stream's buffer that
  // fclose flushes.
  EXPECT_EQ(Contents("refused.txt"), "");
}

TEST_F(FileTest, TextModeTranslatesWritesLargerThanAnyBuffer) {
  // Runs of every length and LFs in a row, so that line ends fall on every chunk boundary.
  std::string text;
  std::string expected;
  // The run length cycles through 0 to 22. One cycle adds 253 letters and 23 LFs, so 276 bytes of
  // text become 299 in the file. As 299 is odd, the line ends shift against any chunk whose size
  // is a power of two.
  for (int run = 0; text.size() < 70000; run = (run + 1) % 23) {
    text.append(static_cast<size_t>(run), 'x');
    text += '\n';
    expected.append(static_cast<size_t>(run), 'x');
    expected += "\r\n";
  }
  // 20000 LFs in a row double to 40000 bytes, the greatest growth that translation can cause.
  std::string lines(20000, '\n');
  text += lines;
  for (size_t i = 0; i < lines.size(); ++i) expected += "\r\n";
  FILE* stream = Open("large.txt", u"w");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(setvbuf(stream, nullptr, _IOFBF, 100000), 0);
  // The result counts the caller's bytes; the added CRs must not show in it.
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), stream), text.size());
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(Contents("large.txt"), expected);
}

// Wide text goes into a text-mode stream's buffer as the file holds it;
// narrow output in between, flushes and buffering modes must keep every byte in its place.
TEST_F(FileTest, TextModeWideAndNarrowOutputKeepTheirOrder) {
  struct Case {
    const char* edge;
    int mode;  // -1: the stream's own buffer
    size_t size;
  };
  const Case cases[] = {
      {"the stream's own buffer", -1, 0},
      {"a buffer smaller than each piece", _IOFBF, 5},
      {"line buffering", _IOLBF, 64},
      {"no buffering", _IONBF, 0},
  };
  for (const Case& c : cases) {
    // setvbuf keeps using this array, so it has to outlive the stream; fclose comes before the end
    // of each pass.
    char buffer[64];
    FILE* stream = Open("mixed.txt", u"w");
    ASSERT_NE(stream, nullptr);
    if (c.mode >= 0) {
      // Has to come before any other operation on the stream, as the C standard demands of
      // setvbuf.
      ASSERT_EQ(setvbuf(stream, c.mode == _IONBF ? nullptr : buffer, c.mode, c.size), 0);
    }
    EXPECT_EQ(fputws(u"wide \u00e9\n", stream), 0);
    EXPECT_GE(std::fputs("narrow\n", stream), 0);
    // The emoji is a surrogate pair and counts as two units, so with the bar, the digit and the LF
    // the result is 5.
    EXPECT_EQ(fwprintf(stream, u"%s|%d\n", u"\U0001F600", 7), 5) << "after narrow output";
    EXPECT_EQ(fputws(u"more\n", stream), 0);
    // Has no LF, so even the line-buffered stream may still hold it when the flush comes.
    EXPECT_GE(std::fputs("tail", stream), 0);
    EXPECT_EQ(std::fflush(stream), 0);
    // This LF starts a new piece after the flush, yet it must end the line begun by "tail" with a
    // full CR LF.
    EXPECT_EQ(fputws(u"\n", stream), 0) << "after a flush";
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(Contents("mixed.txt"), "wide \xc3\xa9\r\nnarrow\r\n\xf0\x9f\x98\x80|7\r\nmore\r\ntail\r\n") << c.edge;
  }
}

// Each kind of character, and the CR LF of a line end, must cross the end of
// the stream's buffer whole, wherever that end falls; the text is longer than
// the stream's own buffer too.
TEST_F(FileTest, TextModeWideTextCrossesTheBufferAnywhere) {
  struct Piece {
    std::u16string units;
    std::string bytes;
  };
  // The pieces take 1, 2, 2, 3, 4 and 20 bytes in the file, so each length of a UTF-8 character
  // occurs, next to a line end and a run of plain text.
  const Piece pieces[] = {{u"a", "a"},
                          {u"\n", "\r\n"},
                          {u"\u00e9", "\xc3\xa9"},
                          {u"\u20ac", "\xe2\x82\xac"},
                          {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a surrogate pair
                          {u"0123456789abcdefghij", "0123456789abcdefghij"}};
  std::u16string text;
  std::string expected;
  for (int i = 0; expected.size() < 20000; ++i) {
    // As 7 leaves 1 when divided by 6, the index equals (i + i / 6) % 6. The first six steps pick
    // 0 to 5, the next six 1 to 5 and then 0, and so on. Each block of six uses every piece once,
    // 32 bytes in all, and starts one piece later than the block before.
    const Piece& piece = pieces[(i * 7 + i / 6) % 6];
    text += piece.units;
    expected += piece.bytes;
  }
  // Size 0 keeps the stream's own buffer. The small sizes move the buffer's end through the
  // pieces, and those below 4 cannot hold the emoji's bytes at once.
  for (size_t size = 0; size <= 13; ++size) {
    char buffer[16];
    FILE* stream = Open("cross.txt", u"w");
    ASSERT_NE(stream, nullptr);
    if (size != 0) {
      ASSERT_EQ(setvbuf(stream, buffer, _IOFBF, size), 0);
    }
    EXPECT_EQ(fputws(text.c_str(), stream), 0);
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(Contents("cross.txt"), expected) << "a buffer of " << size;
  }
}

TEST_F(FileTest, TextModeWideTextAsTheFileHoldsIt) {
  // Ends in a high surrogate whose partner opens the next array. Joined, 0xD83D and 0xDE00 give
  // U+1F600, written as f0 9f 98 80.
  const WCHAR high[] = {u'x', 0xD83D, 0};
  const WCHAR low[] = {0xDE00, u'y', 0};
  // Here neither surrogate has a partner: the low one follows a letter and the high one precedes a
  // letter. Each becomes U+FFFD, the bytes ef bf bd.
  const WCHAR lone[] = {u'a', 0xDC00, u'b', 0xD800, u'c', 0};
  struct Row {
    const char* edge;
    // The lambdas refer to the arrays above by reference, which works because the rows are used
    // within the same test.
    std::function<void(FILE*)> write;
    std::string expected;
  };
  const Row rows[] = {
      {"a pair split between two arguments", [&](FILE* f) { fwprintf(f, u"%s%s", high, low); }, "x\xf0\x9f\x98\x80y"},
      {"a high surrogate before other text", [&](FILE* f) { fwprintf(f, u"%sz", high); }, "x\xef\xbf\xbdz"},
      {"a high surrogate at the very end", [&](FILE* f) { fputws(high, f); }, "x\xef\xbf\xbd"},
      {"unpaired surrogates", [&](FILE* f) { fputws(lone, f); },
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"
       "c"},
      {"CR LF in the text gains a CR", [&](FILE* f) { fputws(u"a\r\n\n", f); }, "a\r\r\n\r\n"},
      {"padding and conversions", [&](FILE* f) { fwprintf(f, u"[%5s|%-3d|%03x]\n", u"ab", -1, 10); },
       "[   ab|-1 |00a]\r\n"},
  };
  for (const Row& row : rows) {
    FILE* stream = Open("rows.txt", u"w");
    ASSERT_NE(stream, nullptr);
    row.write(stream);
    // Closing comes before the comparison, so that text still held back, such as a high surrogate
    // at the very end, has reached the file.
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(Contents("rows.txt"), row.expected) << row.edge;
  }
}

TEST_F(FileTest, TextModeWideOutputAfterReading) {
  Write("log.txt", "old\r\n");
  FILE* stream = Open("log.txt", u"a+");
  ASSERT_NE(stream, nullptr);
  // C lets output follow input without repositioning when the read met the end of the file, and
  // reading up to EOF ensures that.
  EXPECT_EQ(ReadAll(stream), "old\n");
  EXPECT_EQ(fputws(u"new\n", stream), 0) << "reading reached the end, so writing may follow";
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(Contents("log.txt"), "old\r\nnew\r\n");

  stream = Open("rw.txt", u"w+");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(fputws(u"one\n", stream), 0);
  // Switching from writing to reading needs a flush or a repositioning; rewind does both and
  // returns to the start.
  std::rewind(stream);
  EXPECT_EQ(ReadAll(stream), "one\n");
  EXPECT_EQ(fputws(u"two\n", stream), 0);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(Contents("rw.txt"), "one\r\ntwo\r\n");
}

// Writes fail as on a full disk: the file may not grow past its size limit.
class FileSizeLimit {
 public:
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with an error
  // instead, so this has to precede the lower limit.
  FileSizeLimit() : m_previousSignal(signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &m_previous);
    rlimit none = m_previous;
    // Lowers the soft limit alone. The hard limit stays, so the destructor can raise the soft one
    // again without privileges.
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FileSizeLimit() {
    // Undone in reverse order: the signal stays ignored until the limit is back.
    setrlimit(RLIMIT_FSIZE, &m_previous);
    signal(SIGXFSZ, m_previousSignal);
  }

 private:
  rlimit m_previous{};
  sighandler_t m_previousSignal;
};

TEST_F(FileTest, TextModeFailedWritesAreReported) {
  FILE* stream = Open("full.txt", u"a");
  ASSERT_NE(stream, nullptr);
  // Created after the stream is open and destroyed at the end of the test, so the limit also
  // covers the final fclose.
  const FileSizeLimit full;
  EXPECT_EQ(fputws(u"short\n", stream), 0) << "held in the buffer: nothing was written yet";
  EXPECT_EQ(std::fflush(stream), EOF);
  EXPECT_NE(std::ferror(stream), 0);
  // Clears the error of the flush, so that the check after the long text sees a new one.
  std::clearerr(stream);
  // Too long to wait in the buffer, so fputws itself meets the failure and cannot leave it to a
  // later flush.
  const std::u16string longer(20000, u'x');
  EXPECT_EQ(fputws(longer.c_str(), stream), -1) << "the buffer filled, and writing it failed";
  EXPECT_NE(std::ferror(stream), 0);
  std::fclose(stream);
}

TEST_F(FileTest, TextModeReadsCrLfAsLf) {
  // Holds ordinary line ends, an empty line, a CR inside a line and a CR as the last byte, where
  // no LF can follow.
  Write("in.txt", "a\r\nb\rc\r\n\r\nend\r");
  FILE* stream = Open("in.txt", u"r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ReadAll(stream), "a\nb\rc\n\nend\r") << "a lone CR stays";
  std::fclose(stream);
  // A CR at the end of each raw read must still pair with the LF that follows.
  stream = Open("in.txt", u"rt");
  ASSERT_NE(stream, nullptr);
  // Cut into twos, the input starts "a\r", "\nb", "\rc": the first CR and its LF fall into
  // different reads, and a later CR has to wait for the next read to prove that it stands alone.
  char buffer[2];
  ASSERT_EQ(setvbuf(stream, buffer, _IOFBF, sizeof(buffer)), 0);
  EXPECT_EQ(ReadAll(stream), "a\nb\rc\n\nend\r");
  std::fclose(stream);
  stream = Open("in.txt", u"rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ReadAll(stream), "a\r\nb\rc\r\n\r\nend\r");
  std::fclose(stream);
}

TEST_F(FileTest, Modes) {
  // The steps share this file, so each expected text builds on the one before. The bare LF stays
  // as it is, since appending translates new text and leaves old bytes alone.
  Write("f.txt", "old\n");
  FILE* stream = Open("f.txt", u"a");
  ASSERT_NE(stream, nullptr);
  fputws(u"new\n", stream);
  std::fclose(stream);
  EXPECT_EQ(Contents("f.txt"), "old\nnew\r\n") << "a appends";

  stream = Open("f.txt", u"a+b");
  ASSERT_NE(stream, nullptr);
  fputws(u"more", stream);
  std::fflush(stream);
  std::rewind(stream);
  EXPECT_EQ(ReadAll(stream), "old\nnew\r\nmore") << "a+ reads the whole file";
  std::fclose(stream);

  // Writing starts at offset 0 and replaces three bytes; the rest of the file and its length
  // remain.
  stream = Open("f.txt", u"r+b");
  ASSERT_NE(stream, nullptr);
  fputws(u"OLD", stream);
  std::fclose(stream);
  EXPECT_EQ(Contents("f.txt"), "OLD\nnew\r\nmore") << "r+ overwrites in place";

  stream = Open("f.txt", u"w");
  ASSERT_NE(stream, nullptr);
  std::fclose(stream);
  EXPECT_EQ(Contents("f.txt"), "") << "w empties";

  errno = 0;
  EXPECT_EQ(Open("f.txt", u"wx"), nullptr) << "x refuses an existing file";
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  EXPECT_EQ(Open("missing.txt", u"r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(_wfsopen(Widen(m_directory).c_str(), u"r", _SH_DENYNO), nullptr) << "a directory";
  EXPECT_EQ(errno, EACCES);
  // Refusals for an existing file, an absent one or a directory are ordinary errors and not
  // invalid parameters.
  EXPECT_EQ(Calls(), 0);
}

// A write never goes through a planted link, never into a device or a pipe,
// and a file it makes is its owner's alone; reading a link still works.
TEST_F(FileTest, WritesRefuseLinksAndFilesThatAreNotRegular) {
  Write("victim.txt", "precious");
  ASSERT_EQ(symlink(Path("victim.txt").c_str(), Path("link.txt").c_str()), 0);
  // Opening a pipe for writing normally waits for a reader, and there is none here, so the refusal
  // has to come without blocking.
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  for (const char* name : {"link.txt", "pipe"}) {
    for (const WCHAR* mode : {u"w", u"a+", u"r+"}) {
      errno = 0;
      EXPECT_EQ(Open(name, mode), nullptr) << name;
      EXPECT_EQ(errno, EACCES) << name;
    }
  }
  // Shows that "w" did not truncate the target before the link was noticed.
  EXPECT_EQ(Contents("victim.txt"), "precious");
  FILE* read = Open("link.txt", u"r");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(ReadAll(read), "precious");
  std::fclose(read);

  // With the mask cleared, the file's permission bits are those the open asked for; an ordinary
  // mask could hide wider ones. It is restored at once, before any check can leave the test.
  const mode_t previous = umask(0);
  FILE* made = Open("new.txt", u"w");
  umask(previous);
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  struct stat info {};
  ASSERT_EQ(stat(Path("new.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Calls(), 0);
}

TEST_F(FileTest, WindowsPathsMapOntoTheSystemRoot) {
  std::u16string native = Widen(m_directory) + u"\\back.txt";
  FILE* stream = _wfopen(native.c_str(), u"w");
  ASSERT_NE(stream, nullptr);
  std::fclose(stream);
  EXPECT_EQ(access(Path("back.txt").c_str(), F_OK), 0) << "a backslash separates directories";

  const char* previous = std::getenv("QEL_SYSTEM_ROOT");
  // Copied, because setenv may invalidate the pointer that getenv returned. The pointer itself is
  // later compared with null alone, to tell an unset variable from an empty one.
  std::string saved = previous != nullptr ? previous : "";
  ASSERT_EQ(setenv("QEL_SYSTEM_ROOT", m_directory.c_str(), 1), 0);
  // The directories are made in lower case while the path below asks for mixed case; the drive C:
  // is the directory "c". The new file keeps the case it was asked for.
  ASSERT_EQ(std::system(("mkdir -p '" + Path("c/program files/tavek") + "'").c_str()), 0);
  stream = _wfopen(u"C:\\Program Files\\TAVEK\\Lanvane.txt", u"w");
  // EXPECT and not ASSERT, so that the test goes on to restore the variable.
  EXPECT_NE(stream, nullptr) << "drive paths live under the root, names compare without case";
  if (stream != nullptr) std::fclose(stream);
  EXPECT_EQ(access(Path("c/program files/tavek/Lanvane.txt").c_str(), F_OK), 0);
  errno = 0;
  EXPECT_EQ(_wfopen(u"\\\\server\\share\\x.txt", u"w"), nullptr) << "network paths have no file";
  EXPECT_EQ(errno, ENOENT);
  if (previous != nullptr) {
    setenv("QEL_SYSTEM_ROOT", saved.c_str(), 1);
  } else {
    unsetenv("QEL_SYSTEM_ROOT");
  }
}

TEST_F(FileTest, InvalidModesAndShareFlagsAreInvalidParameters) {
  const WCHAR* modes[] = {u"", u"q", u"rw", u"r++", u"rtb", u"ax", u"w, ccs=UTF-8"};
  // Goes up with each refused mode: seven modes give 7 reports, and the three calls after the loop
  // bring the count to 10.
  int expected = 0;
  for (const WCHAR* mode : modes) {
    errno = 0;
    EXPECT_EQ(Open("f.txt", mode), nullptr) << Utf8(mode);
    EXPECT_EQ(errno, EINVAL) << Utf8(mode);
    EXPECT_EQ(Calls(), ++expected) << Utf8(mode);
  }
  // Zero is not one of the share flags, so the call is refused although its mode is valid.
  EXPECT_EQ(Open("f.txt", u"w", 0), nullptr);
  EXPECT_EQ(_wfsopen(nullptr, u"w", _SH_DENYNO), nullptr);
  EXPECT_EQ(_wfsopen(WidePath("f.txt").c_str(), nullptr, _SH_DENYNO), nullptr);
  EXPECT_EQ(Calls(), expected + 3);
  // The arguments have to be checked before the file is touched, since several of these modes
  // begin with a letter that creates one.
  EXPECT_EQ(access(Path("f.txt").c_str(), F_OK), -1) << "nothing was created";
}

TEST_F(FileTest, LengthOfTheOpenFile) {
  FILE* stream = Open("log.txt", u"w", _SH_DENYWR);
  ASSERT_NE(stream, nullptr);
  int fd = _fileno(stream);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(_filelength(fd), 0) << "the share locks add no length";
  fwprintf(stream, u"%s\n", u"line");
  EXPECT_EQ(_filelength(fd), 0) << "unflushed text is not in the file yet";
  std::fflush(stream);
  // "line" is 4 bytes and its line end 2.
  EXPECT_EQ(_filelength(fd), 6);
  EXPECT_EQ(_filelengthi64(fd), 6);
  fwprintf(stream, u"%s\n", u"\u00e9");
  std::fflush(stream);
  // The accented letter takes 2 bytes and the line end 2, added to the 6 already there.
  EXPECT_EQ(_filelength(fd), 10) << "bytes as written: UTF-8 and CR LF";
  std::fclose(stream);

  EXPECT_EQ(_fileno(stdout), 1) << "other streams keep their descriptor";
  EXPECT_EQ(_filelength(-1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(Calls(), 1);
}

// Two opens of one file, in order. Both have to agree: the second must not ask for what the first
// denies, nor deny what the first already does. So "w" with _SH_DENYWR admits a plain reader but
// refuses a reader that itself denies writing.
struct ShareCase {
  const char* edge;
  const WCHAR* firstMode;
  int firstShare;
  const WCHAR* secondMode;
  int secondShare;
  bool allowed;
};

const ShareCase kShareCases[] = {
    {"a second writer of a log that denies writing", u"w", _SH_DENYWR, u"a", _SH_DENYNO, false},
    {"a reader of a log that denies writing", u"w", _SH_DENYWR, u"r", _SH_DENYNO, true},
    {"a reader that denies writing to a file open for writing", u"w", _SH_DENYWR, u"r", _SH_DENYWR, false},
    {"denying writing to a file another has open for writing", u"a", _SH_DENYNO, u"r", _SH_DENYWR, false},
    {"two readers that deny writing", u"r", _SH_DENYWR, u"r", _SH_DENYWR, true},
    {"a reader of a file that denies reading", u"r", _SH_DENYRD, u"r", _SH_DENYNO, false},
    {"a writer of a file that denies reading", u"r", _SH_DENYRD, u"a", _SH_DENYNO, true},
    {"anything after a deny-all open", u"r", _SH_DENYRW, u"r", _SH_DENYNO, false},
    {"two opens that deny nothing", u"a", _SH_DENYNO, u"a+", _SH_DENYNO, true},
    {"secure mode: readers share", u"r", _SH_SECURE, u"r", _SH_DENYNO, true},
    {"secure mode: a writer shares with nobody", u"w", _SH_SECURE, u"r", _SH_DENYNO, false},
};

// Takes the directory and helpers from FileTest and one table row per run as its parameter.
class ShareModeTest : public FileTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareModeTest, WithinOneProcess) {
  const ShareCase& c = GetParam();
  // The file has to exist for the rows that start with "r", and its text shows afterwards whether
  // an open emptied it.
  Write("shared.txt", "data");
  FILE* first = Open("shared.txt", c.firstMode, c.firstShare);
  ASSERT_NE(first, nullptr);
  errno = 0;
  FILE* second = Open("shared.txt", c.secondMode, c.secondShare);
  EXPECT_EQ(second != nullptr, c.allowed);
  if (second != nullptr) {
    std::fclose(second);
  } else {
    EXPECT_EQ(errno, EACCES);
  }
  // A sharing conflict is reported through errno alone, not as an invalid parameter.
  EXPECT_EQ(Calls(), 0);
  std::fclose(first);
  // fclose released the lock: the second open goes through now.
  second = Open("shared.txt", c.secondMode, c.secondShare);
  EXPECT_NE(second, nullptr);
  if (second != nullptr) std::fclose(second);
  // Nothing is written here, and the second modes in the table are r, a and a+, so the file is
  // empty exactly when the first open was "w". The wide string compares the text of the mode and
  // not its address.
  EXPECT_EQ(Contents("shared.txt").empty(), std::u16string(c.firstMode) == u"w") << "a refused w empties nothing";
}

INSTANTIATE_TEST_SUITE_P(Cases, ShareModeTest, ::testing::ValuesIn(kShareCases));

TEST_F(FileTest, RefusedTruncatingOpenKeepsTheData) {
  Write("keep.txt", "data");
  FILE* reader = Open("keep.txt", u"r", _SH_DENYWR);
  ASSERT_NE(reader, nullptr);
  // The share check has to come before the truncation; otherwise the refused open would already
  // have destroyed the data.
  EXPECT_EQ(Open("keep.txt", u"w", _SH_DENYNO), nullptr);
  EXPECT_EQ(Contents("keep.txt"), "data");
  std::fclose(reader);
}

// Runs body in a child process and returns its exit code.
template <class Body>
int InChild(Body body) {
  pid_t child = fork();
  // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent, which
  // would otherwise be written twice.
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  // 100 stands for a child that did not exit by itself and lies apart from the codes 0 to 2 used
  // below.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(FileTest, ShareModeHoldsAgainstAnotherProcess) {
  FILE* log = Open("log.txt", u"w", _SH_DENYWR);
  ASSERT_NE(log, nullptr);
  std::u16string path = WidePath("log.txt");
  auto tryOpen = [&](const WCHAR* mode, int share) {
    // mode and share are captured by value because they are parameters of a call that has returned
    // by the time the inner lambda runs; path lives on in the test. The codes are 0 for opened, 1
    // for refused with EACCES and 2 for any other error.
    return [&path, mode, share] {
      errno = 0;
      FILE* stream = _wfsopen(path.c_str(), mode, share);
      if (stream == nullptr) return errno == EACCES ? 1 : 2;
      std::fclose(stream);
      return 0;
    };
  };
  EXPECT_EQ(InChild(tryOpen(u"a", _SH_DENYNO)), 1) << "the child may not write";
  EXPECT_EQ(InChild(tryOpen(u"w", _SH_DENYWR)), 1) << "nor open it as its own log";
  EXPECT_EQ(InChild(tryOpen(u"r", _SH_DENYNO)), 0) << "but may read";
  std::fclose(log);
  EXPECT_EQ(InChild(tryOpen(u"w", _SH_DENYWR)), 0) << "fclose released the lock";
}

TEST_F(FileTest, AnotherProcessHoldingTheFileRefusesUs) {
  // Two pipes fix the order of events: the child reports on "ready" once its open was tried, then
  // waits on "done" and keeps the file open until the parent has made its checks.
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  std::u16string path = WidePath("held.txt");
  pid_t child = fork();
  if (child == 0) {
    FILE* stream = _wfsopen(path.c_str(), u"w", _SH_DENYWR);
    char byte = stream != nullptr ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) != 1) _exit(2);
    _exit(0);  // ending the process releases the lock, as closing does
  }
  char byte = 0;
  // Blocks until the child has tried its open, so the attempts below cannot run ahead of the lock.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  errno = 0;
  EXPECT_EQ(Open("held.txt", u"a", _SH_DENYNO), nullptr);
  EXPECT_EQ(errno, EACCES);
  FILE* reader = Open("held.txt", u"r", _SH_DENYNO);
  EXPECT_NE(reader, nullptr) << "reading stays allowed";
  if (reader != nullptr) std::fclose(reader);
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  // The lock ends with the process, so the parent waits for that end; opening right after the
  // write to "done" could still meet the lock.
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  FILE* writer = Open("held.txt", u"a", _SH_DENYNO);
  EXPECT_NE(writer, nullptr) << "the lock went with the process";
  if (writer != nullptr) std::fclose(writer);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

}  // namespace
