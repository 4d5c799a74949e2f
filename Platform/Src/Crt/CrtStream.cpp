// Wide output to any C stream: the text goes out as UTF-8. On a writable
// text-mode stream of _wfsopen it goes into the stream's buffer in file form
// already, each LF as CR LF, so that a flush writes it without another copy.
#include "CrtInternal.h"
#include "winbase.h"

using QelCrt::Fail;
using QelCrt::TextStreamSink;
using QelCrt::Utf8StreamSink;

namespace {

// Holds the stream's lock for one call, so that its output is never split by another thread.
class StreamLock {
 public:
  explicit StreamLock(FILE* stream) : m_pStream(stream) { flockfile(stream); }
  ~StreamLock() { funlockfile(m_pStream); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

 private:
  FILE* m_pStream;
};

// Runs emit(sink) and ends the sink's text. Returns what emit returned, or -1 when the output failed.
template <class Sink, class Emit>
int EmitInto(Sink&& sink, Emit& emit) {
  const int result = emit(sink);
  sink.Finish();
  return sink.Failed() ? -1 : result;
}

// Runs emit(sink) under the stream's lock with the sink that suits the stream.
template <class Emit>
int WriteWide(FILE* stream, Emit emit) {
  StreamLock lock(stream);
  // Prepared bytes must lead what the stream holds: once narrow output follows
  // them, wide output joins it as it is, and the stream's write expands both.
  size_t* prepared = QelCrt::PreparedBytesOf(stream);
  if (prepared != nullptr && *prepared == QelCrt::PendingOutput(stream)) {
    return EmitInto(TextStreamSink(stream, *prepared), emit);
  }
  return EmitInto(Utf8StreamSink(stream), emit);
}

}  // namespace

int vfwprintf(FILE* stream, const WCHAR* format, va_list args) {
  if (stream == nullptr || format == nullptr) {
    Fail(EINVAL, TEXT("stream != nullptr && format != nullptr"), TEXT("vfwprintf"));
    return -1;
  }
  return WriteWide(stream, [&](auto& sink) { return QelCrt::FormatWide(sink, format, args); });
}

int fwprintf(FILE* stream, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vfwprintf(stream, format, args);
  va_end(args);
  return result;
}

int fputws(const WCHAR* str, FILE* stream) {
  if (str == nullptr || stream == nullptr) {
    Fail(EINVAL, TEXT("str != nullptr && stream != nullptr"), TEXT("fputws"));
    return -1;
  }
  return WriteWide(stream, [&](auto& sink) {
    sink.Put(str, wcslen(str));
    return 0;
  });
}

unsigned int ___lc_codepage_func() { return CP_UTF8; }
