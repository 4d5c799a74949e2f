/*
 * Writes text to standard output and error, remembers the first output failure, and measures text
 * in terminal columns. Table and Details first find the widest cell of each column, then pad and
 * colour their lines, and send them through Out to OutBytes. A failed write does not stop the
 * program; its error is kept in a file-wide variable that FinishOut turns into a message, so
 * FinishOut belongs after the last output. Progress draws on standard error and stays silent when
 * that is not a terminal.
 */
#include "Console.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>

namespace {

// Only the first error is kept, as it names the cause; zero means that nothing has failed so far.
int g_outError = 0;  // the first error of a write to standard output

// Spaces between two columns, and between a label and its value.
constexpr size_t kColumnGap = 2;
// How long work runs before its progress bar shows, unless LANVANE_PROGRESS_DELAY_MS says.
constexpr long kDefaultProgressDelayMs = 250;

// An empty NO_COLOR counts as unset. A missing TERM does not turn colour off; only "dumb" does.
bool ColourFor(int descriptor) {
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour && *noColour) return false;
  const char* term = std::getenv("TERM");
  if (term && std::string(term) == "dumb") return false;
  return isatty(descriptor) == 1;
}

const char* Escape(Tint tint) {
  switch (tint) {
    case Tint::Bold:
      return "\x1b[1m";
    case Tint::Green:
      return "\x1b[32m";
    case Tint::Yellow:
      return "\x1b[33m";
    case Tint::Red:
      return "\x1b[31m";
    case Tint::Dim:
      return "\x1b[2m";
    case Tint::None:
      break;
  }
  return "";
}

// The columns a character takes: none for a combining mark, a format
// character or a control, two for an East Asian wide or full-width one.
size_t CharacterWidth(UChar32 c) {
  // U8_NEXT yields a negative value for an ill-formed sequence.
  if (c < 0) return 1;  // not UTF-8: shown as one replacement character
  const int8_t category = u_charType(c);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR ||
      category == U_CONTROL_CHAR) {
    return 0;
  }
  const int eastAsian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return eastAsian == U_EA_WIDE || eastAsian == U_EA_FULLWIDTH ? 2 : 1;
}

// Pads by columns, not bytes, and never cuts: two wide characters of three bytes each use 4
// columns, so a width of 6 adds two blanks.
std::string Pad(const std::string& text, size_t width) {
  const size_t used = Console::Width(text);
  return used >= width ? text : text + std::string(width - used, ' ');
}

// Trailing blanks of a line (the last column padded) are left out.
std::string TrimRight(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

namespace Console {

bool ColourOut() {
  // Worked out once and then kept, so later changes to the environment or the descriptor have no
  // effect.
  static const bool colour = ColourFor(STDOUT_FILENO);
  return colour;
}

bool ColourErr() {
  static const bool colour = ColourFor(STDERR_FILENO);
  return colour;
}

std::string Paint(const std::string& text, Tint tint, bool colour) {
  // Empty text gets no escape codes; a blank cell at a line's end would otherwise keep TrimRight
  // from reaching the padding before it.
  if (!colour || tint == Tint::None || text.empty()) return text;
  return Escape(tint) + text + "\x1b[0m";
}

void Out(const std::string& line) {
  OutBytes(line);
  std::fputc('\n', stdout);
}

void OutBytes(const std::string& bytes) {
  errno = 0;
  // The stream's error flag stays set after a failure, so this also notices a failed newline from
  // an earlier Out.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && !std::ferror(stdout);
  // errno was cleared above; if it is still zero after a failure, EIO stands in so that the
  // failure is not lost.
  if (!written && g_outError == 0) g_outError = errno ? errno : EIO;
}

// Output is buffered, so a full disk may show itself only at this flush.
std::string FinishOut() {
  errno = 0;
  if (std::fflush(stdout) != 0 && g_outError == 0) g_outError = errno ? errno : EIO;
  if (std::ferror(stdout) && g_outError == 0) g_outError = EIO;
  return g_outError ? std::strerror(g_outError) : std::string();
}

void Err(const std::string& line) {
  // Flushing first keeps the two streams in order when both go to the same terminal.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

size_t Width(const std::string& text) {
  size_t width = 0;
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // The macro moves i past the character, which is why the loop has no increment of its own.
    U8_NEXT(text.data(), i, length, c);
    width += CharacterWidth(c);
  }
  return width;
}

}  // namespace Console

std::vector<std::string> Table::Lines(bool colour) const {
  std::vector<size_t> widths;
  for (const std::string& header : m_headers) widths.push_back(Console::Width(header));
  for (const auto& row : m_rows) {
    // A row may have more cells than there are headers; the extra columns start at width 0.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Console::Width(row[i].text));
  }
  std::vector<std::string> lines;
  std::string line;
  if (!m_headers.empty()) {
    for (size_t i = 0; i < m_headers.size(); ++i) {
      // The last column is not padded. With a widest cell of 4 columns, an earlier header such as
      // "Id" is padded to 4 + 2 = 6.
      const std::string cell = i + 1 < m_headers.size() ? Pad(m_headers[i], widths[i] + kColumnGap) : m_headers[i];
      line += Console::Paint(cell, Tint::Bold, colour);
    }
    lines.push_back(TrimRight(line));
  }
  for (const auto& row : m_rows) {
    line.clear();
    for (size_t i = 0; i < row.size(); ++i) {
      // Padding stays outside the colour, so that columns line up.
      const size_t pad = i + 1 < row.size() ? widths[i] + kColumnGap - Console::Width(row[i].text) : 0;
      line += Console::Paint(row[i].text, row[i].tint, colour) + std::string(pad, ' ');
    }
    lines.push_back(TrimRight(line));
  }
  return lines;
}

void Table::Print() const {
  for (const std::string& line : Lines(Console::ColourOut())) Console::Out(line);
}

void Details::Print() const {
  size_t width = 0;
  for (const auto& line : m_lines) width = std::max(width, Console::Width(line.first));
  const bool colour = Console::ColourOut();
  for (const auto& [label, value] : m_lines) {
    Console::Out(TrimRight(Pad(label, width + kColumnGap) + Console::Paint(value.text, value.tint, colour)));
  }
}

// How long work runs before its bar shows: LANVANE_PROGRESS_DELAY_MS, else a quarter second.
std::chrono::milliseconds ProgressDelay() {
  const char* text = std::getenv("LANVANE_PROGRESS_DELAY_MS");
  // atol gives 0 for text that is not a number, so the bar then shows at the first step.
  return std::chrono::milliseconds(text && *text ? std::atol(text) : kDefaultProgressDelayMs);
}

Progress::Progress(std::string label, size_t total)
    : m_label(std::move(label)),
      m_total(total),
      m_bTerminal(isatty(STDERR_FILENO) == 1),
      m_started(std::chrono::steady_clock::now()),
      m_delay(ProgressDelay()) {}

Progress::~Progress() {
  // Returns to the line's start and erases it, but only if a bar was drawn, so redirected output
  // gets no escape codes.
  if (m_bShown) std::fputs("\r\x1b[2K", stderr);
}

void Progress::Step(size_t done) {
  // A total of zero would divide by zero below.
  if (!m_bTerminal || m_total == 0) return;
  // The delay is tested only until the bar first shows; after that each step redraws it.
  if (!m_bShown && std::chrono::steady_clock::now() - m_started < m_delay) return;
  m_bShown = true;
  constexpr size_t kBarWidth = 30;
  // Rounds down: 5 of 20 gives 5 * 30 / 20 = 7 marks and 23 dashes. done must not exceed m_total,
  // or the count of dashes would wrap around.
  const size_t filled = done * kBarWidth / m_total;
  const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
  std::fprintf(stderr, "\r%s [%s] %zu/%zu", m_label.c_str(), bar.c_str(), done, m_total);
  std::fflush(stderr);
}
