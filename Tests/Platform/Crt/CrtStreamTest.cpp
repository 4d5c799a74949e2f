// Wide output to ordinary C streams: UTF-8, nothing added to line ends.
#include <cstdio>

#include "CrtTestSupport.h"

namespace {

std::string ReadAll(FILE* stream) {
  std::rewind(stream);
  std::string bytes;
  int c;
  while ((c = std::fgetc(stream)) != EOF) bytes += static_cast<char>(c);
  return bytes;
}

TEST(WideStreamOutput, WritesUtf8ToAnyStream) {
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(fwprintf(stream, u"%s=%d\n", u"gr\u00fc\u00df", 7), 7);
  EXPECT_EQ(fputws(u"\U0001F600|", stream), 0);
  const WCHAR lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  EXPECT_EQ(fputws(lone, stream), 0);
  const WCHAR trailingHigh[] = {u'c', 0xD83D, 0};
  EXPECT_EQ(fwprintf(stream, u"%s", trailingHigh), 2);
  EXPECT_EQ(ReadAll(stream),
            "gr\xc3\xbc\xc3\x9f=7\n"  // LF stays LF on a stream the runtime did not open
            "\xf0\x9f\x98\x80|"       // a surrogate pair becomes one four-byte sequence
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd"    // unpaired surrogates become U+FFFD
            "c\xef\xbf\xbd");  // so does a high surrogate at the very end
  std::fclose(stream);
}

TEST(WideStreamOutput, LongOutputCrossesTheChunkBoundary) {
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  std::u16string text(3000, u'\u00e9');
  EXPECT_EQ(fwprintf(stream, u"%s", text.c_str()), 3000);
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += "\xc3\xa9";
  EXPECT_EQ(ReadAll(stream), expected);
  std::fclose(stream);
}

TEST_F(InvalidParameterTest, NullStreamOrTextIsRefused) {
  EXPECT_EQ(fwprintf(nullptr, u"x"), -1);
  EXPECT_EQ(fputws(static_cast<const WCHAR*>(nullptr), stdout), -1);
  EXPECT_EQ(Calls(), 2);
}

}  // namespace
