// What the tool writes: lines to standard output and error, tables with
// aligned columns, colour on a terminal (never with NO_COLOR), and a progress
// bar on a terminal's standard error.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ToolText.h"

enum class Tint { None, Bold, Green, Yellow, Red, Dim };

namespace Console {

// Whether standard output (respectively error) takes colour.
bool ColourOut();
bool ColourErr();
// The text wrapped in the tint's escape codes when colour is on.
std::string Paint(const std::string& text, Tint tint, bool colour);

void Out(const std::string& line);        // a line to standard output
void OutBytes(const std::string& bytes);  // bytes to standard output, as they are
// Flushes standard output; why it lost anything written to it (empty when
// nothing was lost).
std::string FinishOut();
void Err(const std::string& line);  // a line to standard error
// Columns a UTF-8 text takes on a terminal: East Asian wide characters take
// two, combining marks none (by ICU's character properties).
size_t Width(const std::string& text);

}  // namespace Console

// A table cell: its text is shown with control characters escaped (Printable).
struct Cell {
  std::string text;
  Tint tint = Tint::None;
  Cell(const std::string& value, Tint colour = Tint::None) : text(Printable(value)), tint(colour) {}  // NOLINT
  Cell(const char* value) : text(Printable(value)) {}                                                 // NOLINT
};

class Table {
 public:
  explicit Table(std::vector<std::string> headers) : m_headers(std::move(headers)) {}
  void Add(std::vector<Cell> row) { m_rows.push_back(std::move(row)); }
  bool Empty() const { return m_rows.empty(); }
  // Prints the header and the rows to standard output, columns two spaces apart.
  void Print() const;
  // The lines Print writes (without the header when there is none), coloured or not.
  std::vector<std::string> Lines(bool colour) const;

 private:
  std::vector<std::string> m_headers;
  std::vector<std::vector<Cell>> m_rows;
};

// Key-value lines ("Label   value"), labels aligned.
class Details {
 public:
  void Add(const std::string& label, Cell value) { m_lines.emplace_back(label, std::move(value)); }
  void Print() const;

 private:
  std::vector<std::pair<std::string, Cell>> m_lines;
};

// A bar on standard error that shows itself only on a terminal and only once
// the work has run for a moment (LANVANE_PROGRESS_DELAY_MS, 250 by default),
// so short runs and pipes stay clean.
class Progress {
 public:
  Progress(std::string label, size_t total);
  ~Progress();  // clears the bar
  void Step(size_t done);

 private:
  std::string m_label;
  size_t m_total;
  bool m_bTerminal;
  bool m_bShown = false;
  std::chrono::steady_clock::time_point m_started;
  std::chrono::milliseconds m_delay;
};
