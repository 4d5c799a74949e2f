// Debugger output: appended as UTF-8 to the file named by QEL_DEBUG_OUTPUT
// ("-" or "stderr": standard error); dropped without it, as on Windows when
// no debugger listens.
#include <windows.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "Kernel.h"
#include "Text/Text.h"

namespace {

// One write, so that lines of several threads or processes never interleave.
void WriteWhole(int fd, const std::string& text) {
  const ssize_t written = write(fd, text.data(), text.size());
  (void)written;  // debugger output never reports failure
}

}  // namespace

void OutputDebugStringW(LPCWSTR lpOutputString) {
  if (lpOutputString == nullptr) return;
  const std::optional<std::string> target = QelKernel::ReadEnvironment("QEL_DEBUG_OUTPUT");
  if (!target || target->empty()) return;
  const std::string text = QelText::Utf16ToUtf8(lpOutputString);
  if (*target == "-" || *target == "stderr") {
    WriteWhole(STDERR_FILENO, text);
  } else {
    const int fd = open(target->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      WriteWhole(fd, text);
      close(fd);
    }
  }
}
