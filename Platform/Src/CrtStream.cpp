// Wide output to any C stream: the text goes out as UTF-8. On a writable
// text-mode stream of _wfsopen it goes into the stream's buffer in file form
// already, each LF as CR LF, so that a flush writes it without another copy.
#include "CrtInternal.h"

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

// Runs emit(sink) under the stream's lock with the sink that suits the
// stream. Returns what emit returned, or -1 when the output failed.
template <class Emit>
int WriteWide(FILE* stream, Emit emit) {
  StreamLock lock(stream);
  // Once narrow output follows prepared bytes, the stream's write expands it all after them.
  size_t* prepared = QelCrt::PreparedBytesOf(stream);
  if (prepared != nullptr && *prepared == QelCrt::PendingOutput(stream)) {
    TextStreamSink sink(stream, *prepared);
    const int result = emit(sink);
    sink.Finish();
    return sink.Failed() ? -1 : result;
  }
  Utf8StreamSink sink(stream);
  const int result = emit(sink);
  sink.Finish();
  return sink.Failed() ? -1 : result;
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
