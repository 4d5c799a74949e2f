// Wide output to any C stream: the text goes out as UTF-8. Streams opened in
// text mode by _wfsopen turn each LF into CR LF beneath this layer.
#include "CrtInternal.h"

using QelCrt::Fail;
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

}  // namespace

int vfwprintf(FILE* stream, const WCHAR* format, va_list args) {
  if (stream == nullptr || format == nullptr) {
    Fail(EINVAL, TEXT("stream != nullptr && format != nullptr"), TEXT("vfwprintf"));
    return -1;
  }
  StreamLock lock(stream);
  Utf8StreamSink sink(stream);
  int length = QelCrt::FormatWide(sink, format, args);
  sink.Finish();
  return sink.Failed() ? -1 : length;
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
  StreamLock lock(stream);
  Utf8StreamSink sink(stream);
  sink.Put(str, wcslen(str));
  sink.Finish();
  return sink.Failed() ? -1 : 0;
}
