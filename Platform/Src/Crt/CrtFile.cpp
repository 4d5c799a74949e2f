// _wfsopen: C streams over a file descriptor with the Windows share modes
// and text mode. Each stream is a glibc cookie stream whose cookie owns the
// descriptor, its share locks and the text-mode flag, so the ordinary fclose
// closes it and releases the locks.
//
// Share modes are open-file-description locks on bytes far past any data:
// each open holds a shared lock on one byte per access it has (read, write)
// and per access it denies. An open is refused when another open denies an
// access it asks for, or has an access it denies. A guard byte, locked
// exclusively around the check, makes the decision atomic between openers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "CrtInternal.h"
#include "qel_paths.h"

namespace {

using QelCrt::Fail;

constexpr off_t kLockBase = 0x7FFFFFFF00000000;
// The buffer in which a text-mode write turns LF into CR LF before writing.
constexpr size_t kLineEndBufferBytes = 16384;

enum LockByte : off_t { kGuard = 0, kAccessRead, kAccessWrite, kDenyRead, kDenyWrite };

struct OpenMode {
  int flags = 0;
  bool bRead = false;
  bool bWrite = false;
  bool bTruncate = false;
  bool bText = true;  // the default translation mode of the Windows runtime
  char cookieMode[3] = {};
};

// Parses "r", "w", "a" with "+", "t"/"b", "x" and the Windows hints that
// change nothing here; false for anything else.
bool ParseMode(const WCHAR* mode, OpenMode& result) {
  bool plus = false;
  switch (*mode) {
    case u'r':
      result.flags = O_RDONLY;
      break;
    case u'w':
      result.flags = O_CREAT;
      result.bTruncate = true;
      break;
    case u'a':
      result.flags = O_CREAT | O_APPEND;
      break;
    default:
      return false;
  }
  result.cookieMode[0] = static_cast<char>(*mode);
  bool translation = false;
  bool exclusive = false;
  for (const WCHAR* p = mode + 1; *p != 0; ++p) {
    switch (*p) {
      case u'+':
        if (plus) return false;
        plus = true;
        break;
      case u't':
      case u'b':
        if (translation) return false;
        translation = true;
        result.bText = *p == u't';
        break;
      case u'x':
        if (mode[0] != u'w' || exclusive) return false;
        exclusive = true;
        result.flags |= O_EXCL;
        break;
      case u'c':  // commit, no commit, no inherit, sequential, random, short-lived
      case u'n':
      case u'N':
      case u'S':
      case u'R':
      case u'T':
        break;
      default:
        return false;
    }
  }
  result.bRead = mode[0] == u'r' || plus;
  result.bWrite = mode[0] != u'r' || plus;
  if (plus) result.cookieMode[1] = '+';
  return true;
}

struct ShareRequest {
  bool bAccessRead;
  bool bAccessWrite;
  bool bDenyRead;
  bool bDenyWrite;
};

bool ParseShare(int shflag, const OpenMode& mode, ShareRequest& request) {
  request = {mode.bRead, mode.bWrite, false, false};
  switch (shflag) {
    case _SH_DENYRW:
      request.bDenyRead = request.bDenyWrite = true;
      return true;
    case _SH_DENYWR:
      request.bDenyWrite = true;
      return true;
    case _SH_DENYRD:
      request.bDenyRead = true;
      return true;
    case _SH_DENYNO:
      return true;
    case _SH_SECURE:  // readers share with readers; a writer shares with nobody
      request.bDenyWrite = true;
      request.bDenyRead = mode.bWrite;
      return true;
    default:
      return false;
  }
}

bool SetLock(int fd, LockByte byte, short type, int command) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockBase + byte;
  lock.l_len = 1;
  while (fcntl(fd, command, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether another open of the file holds a lock on the byte.
bool IsHeldElsewhere(int fd, LockByte byte) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockBase + byte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Takes the share locks of an open; false (errno EACCES) when another open
// forbids it. The locks go with the descriptor. On a file system without
// such locks the open goes ahead, as nothing can be enforced there.
bool AcquireShare(int fd, bool readable, bool writable, const ShareRequest& request) {
  if (!readable) return true;  // shared locks need read access; a write-only open cannot take part
  // The guard needs write access; without it the check below still never lets
  // two conflicting opens through, it may only refuse both in a tight race.
  bool guarded = writable && SetLock(fd, kGuard, F_WRLCK, F_OFD_SETLKW);
  const std::pair<bool, LockByte> mine[] = {{request.bAccessRead, kAccessRead},
                                            {request.bAccessWrite, kAccessWrite},
                                            {request.bDenyRead, kDenyRead},
                                            {request.bDenyWrite, kDenyWrite}};
  for (const auto& [wanted, byte] : mine) {
    if (wanted && !SetLock(fd, byte, F_RDLCK, F_OFD_SETLK)) {
      if (guarded) SetLock(fd, kGuard, F_UNLCK, F_OFD_SETLK);
      return errno == EINVAL || errno == ENOLCK;
    }
  }
  bool refused = (request.bAccessRead && IsHeldElsewhere(fd, kDenyRead)) ||
                 (request.bAccessWrite && IsHeldElsewhere(fd, kDenyWrite)) ||
                 (request.bDenyRead && IsHeldElsewhere(fd, kAccessRead)) ||
                 (request.bDenyWrite && IsHeldElsewhere(fd, kAccessWrite));
  if (guarded) SetLock(fd, kGuard, F_UNLCK, F_OFD_SETLK);
  if (refused) errno = EACCES;
  return !refused;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size != 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// What a stream of _wfsopen owns.
struct FileCookie {
  int fd;
  bool bText;
  bool bWritable;
  int nPendingByte = -1;      // text mode: a byte read ahead after a CR
  size_t nPreparedBytes = 0;  // text mode: the head of the stream's pending output in file form
  FILE* pStream = nullptr;
};

class StreamTable {
 public:
  void Add(FILE* stream, FileCookie* cookie) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streams[stream] = cookie;
    m_nVersion.fetch_add(1, std::memory_order_release);
  }
  void Remove(FILE* stream) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streams.erase(stream);
    m_nVersion.fetch_add(1, std::memory_order_release);
  }
  // The cookie of a stream of _wfsopen, or null. Each thread keeps its last
  // answer, good until a stream is opened or closed.
  FileCookie* Find(FILE* stream) {
    thread_local LastFound<FILE*> t_last;
    return FindCached(t_last, stream, [&] {
      auto it = m_streams.find(stream);
      return it == m_streams.end() ? nullptr : it->second;
    });
  }
  // The cookie of the stream of _wfsopen that owns the descriptor, or null; cached the same way.
  FileCookie* FindByDescriptor(int fd) {
    thread_local LastFound<int> t_last;
    return FindCached(t_last, fd, [&]() -> FileCookie* {
      for (const auto& [stream, cookie] : m_streams) {
        if (cookie->fd == fd) return cookie;
      }
      return nullptr;
    });
  }

 private:
  template <class Key>
  struct LastFound {
    Key key{};
    FileCookie* pCookie = nullptr;
    uint64_t nVersion = 0;
  };

  template <class Key, class Search>
  FileCookie* FindCached(LastFound<Key>& last, Key key, Search search) {
    if (last.nVersion == m_nVersion.load(std::memory_order_acquire) && last.key == key) {
      return last.pCookie;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    FileCookie* cookie = search();
    last = {key, cookie, m_nVersion.load(std::memory_order_relaxed)};
    return cookie;
  }

  std::mutex m_mutex;
  std::unordered_map<FILE*, FileCookie*> m_streams;
  std::atomic<uint64_t> m_nVersion{1};  // changes with every open and close
};

StreamTable& Streams() {
  static StreamTable* table = new StreamTable;  // outlives every static stream user
  return *table;
}

ssize_t ReadRaw(int fd, char* buffer, size_t size) {
  for (;;) {
    ssize_t got = read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Text mode reads CR LF as LF; a lone CR stays.
ssize_t ReadText(FileCookie& cookie, char* buffer, size_t size) {
  size_t n = 0;
  if (cookie.nPendingByte >= 0) {
    buffer[n++] = static_cast<char>(cookie.nPendingByte);
    cookie.nPendingByte = -1;
  }
  if (n < size) {
    ssize_t got = ReadRaw(cookie.fd, buffer + n, size - n);
    if (got < 0 && n == 0) return -1;
    if (got > 0) n += static_cast<size_t>(got);
  }
  if (n == 0) return 0;
  if (buffer[n - 1] == '\r') {
    char next;
    if (ReadRaw(cookie.fd, &next, 1) == 1) {
      if (next == '\n')
        buffer[n - 1] = '\n';
      else
        cookie.nPendingByte = static_cast<unsigned char>(next);
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (buffer[i] == '\r' && i + 1 < n && buffer[i + 1] == '\n') continue;
    buffer[kept++] = buffer[i];
  }
  return static_cast<ssize_t>(kept);
}

ssize_t CookieRead(void* cookie, char* buffer, size_t size) {
  auto& file = *static_cast<FileCookie*>(cookie);
  return file.bText ? ReadText(file, buffer, size) : ReadRaw(file.fd, buffer, size);
}

// Writes the text with each LF as CR LF, through a buffer of its own.
bool ExpandLineEnds(int fd, const char* data, size_t size) {
  char out[kLineEndBufferBytes];
  size_t used = 0;
  const char* end = data + size;
  for (const char* p = data; p != end;) {
    const auto* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* runEnd = lineEnd != nullptr ? lineEnd : end;
    while (p != runEnd) {
      if (used + 2 >= sizeof(out)) {  // a run always leaves room for the CR LF after it
        if (!WriteAll(fd, out, used)) return false;
        used = 0;
      }
      size_t n = std::min(static_cast<size_t>(runEnd - p), sizeof(out) - 2 - used);
      std::memcpy(out + used, p, n);
      used += n;
      p += n;
    }
    if (lineEnd != nullptr) {
      if (used + 2 > sizeof(out)) {  // after an empty run
        if (!WriteAll(fd, out, used)) return false;
        used = 0;
      }
      out[used++] = '\r';
      out[used++] = '\n';
      ++p;
    }
  }
  return used == 0 || WriteAll(fd, out, used);
}

// Text mode writes each LF as CR LF, but for the bytes that the wide output
// functions prepared in file form. A flushed line goes out in one write().
ssize_t CookieWrite(void* cookie, const char* data, size_t size) {
  auto& file = *static_cast<FileCookie*>(cookie);
  if (!file.bText) return WriteAll(file.fd, data, size) ? static_cast<ssize_t>(size) : -1;
  const size_t prepared = std::min(file.nPreparedBytes, size);
  file.nPreparedBytes -= prepared;
  const bool written = (prepared == 0 || WriteAll(file.fd, data, prepared)) &&
                       (prepared == size || ExpandLineEnds(file.fd, data + prepared, size - prepared));
  if (!written) file.nPreparedBytes = 0;  // the stream drops what it held
  return written ? static_cast<ssize_t>(size) : -1;
}

int CookieSeek(void* cookie, off64_t* position, int whence) {
  auto& file = *static_cast<FileCookie*>(cookie);
  off64_t offset = *position;
  if (whence == SEEK_CUR && file.nPendingByte >= 0) --offset;  // the byte read ahead is not consumed
  off64_t result = lseek(file.fd, offset, whence);
  if (result < 0) return -1;
  file.nPendingByte = -1;
  *position = result;
  return 0;
}

int CookieClose(void* cookie) {
  std::unique_ptr<FileCookie> file(static_cast<FileCookie*>(cookie));
  Streams().Remove(file->pStream);
  return close(file->fd);  // releases the share locks
}

// Opens the descriptor. A write-only open asks for read access too when it
// may, so that it can take share locks; the stream itself stays write-only.
// A write never goes through a link planted at the path, never blocks on a
// pipe, and creates a file that only its owner reads and writes.
int OpenDescriptor(const std::string& path, const OpenMode& mode) {
  int flags = mode.flags | O_CLOEXEC;
  if (mode.bWrite) {
    flags |= O_NOFOLLOW | O_NONBLOCK;
    int fd = open(path.c_str(), flags | O_RDWR, 0600);
    if (fd < 0 && !mode.bRead && errno == EACCES) fd = open(path.c_str(), flags | O_WRONLY, 0600);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  return open(path.c_str(), flags, 0666);
}

}  // namespace

size_t* QelCrt::PreparedBytesOf(FILE* stream) {
  FileCookie* cookie = Streams().Find(stream);
  return cookie != nullptr && cookie->bText && cookie->bWritable ? &cookie->nPreparedBytes : nullptr;
}

FILE* _wfsopen(const WCHAR* filename, const WCHAR* mode, int shflag) {
  OpenMode openMode;
  ShareRequest share;
  if (filename == nullptr || mode == nullptr || !ParseMode(mode, openMode)) {
    Fail(EINVAL, TEXT("filename != nullptr && valid mode"), TEXT("_wfsopen"));
    return nullptr;
  }
  if (!ParseShare(shflag, openMode, share)) {
    Fail(EINVAL, TEXT("valid share flag"), TEXT("_wfsopen"));
    return nullptr;
  }
  std::string path;
  if (!QelMapWindowsPath(filename, path)) {
    errno = ENOENT;  // a network path, which has no file here
    return nullptr;
  }
  int fd = OpenDescriptor(QelResolvePathCase(path), openMode);
  if (fd < 0) {
    if (errno == EISDIR || errno == ELOOP) errno = EACCES;  // a folder, or a link where a write goes
    return nullptr;
  }
  struct stat status;
  int accessMode = fcntl(fd, F_GETFL) & O_ACCMODE;
  bool ok = fstat(fd, &status) == 0;
  if (ok && S_ISDIR(status.st_mode)) {
    errno = EACCES;  // a directory is no file to stream
    ok = false;
  }
  if (ok && openMode.bWrite && !S_ISREG(status.st_mode)) {
    errno = EACCES;  // nor is a device or a pipe a file to write
    ok = false;
  }
  ok = ok && AcquireShare(fd, accessMode != O_WRONLY, accessMode != O_RDONLY, share);
  // Truncate only once the share check let the open through.
  ok = ok && (!openMode.bTruncate || ftruncate(fd, 0) == 0);
  if (!ok) {
    int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  auto cookie = std::make_unique<FileCookie>(FileCookie{fd, openMode.bText, openMode.bWrite});
  cookie_io_functions_t functions = {CookieRead, CookieWrite, CookieSeek, CookieClose};
  FILE* stream = fopencookie(cookie.get(), openMode.cookieMode, functions);
  if (stream == nullptr) {
    close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  cookie->pStream = stream;
  Streams().Add(stream, cookie.release());
  return stream;
}

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode) { return _wfsopen(filename, mode, _SH_DENYNO); }

int _fileno(FILE* stream) {
  if (stream == nullptr) {
    Fail(EINVAL, TEXT("stream != nullptr"), TEXT("_fileno"));
    return -1;
  }
  const FileCookie* cookie = Streams().Find(stream);
  return cookie != nullptr ? cookie->fd : fileno(stream);
}

// As on Windows, a descriptor of a text-mode stream writes each LF as CR LF;
// the count returned is of the caller's bytes.
int _write(int fd, const void* buffer, unsigned int count) {
  if (fd < 0) {
    Fail(EBADF, TEXT("fd >= 0"), TEXT("_write"));
    return -1;
  }
  if (buffer == nullptr && count != 0) {
    Fail(EINVAL, TEXT("buffer != nullptr"), TEXT("_write"));
    return -1;
  }
  if (count > INT_MAX) {
    errno = EINVAL;
    return -1;
  }
  const FileCookie* cookie = Streams().FindByDescriptor(fd);
  const auto* data = static_cast<const char*>(buffer);
  const bool written = cookie != nullptr && cookie->bText ? ExpandLineEnds(fd, data, count) : WriteAll(fd, data, count);
  return written ? static_cast<int>(count) : -1;
}

long long _filelengthi64(int fd) {
  if (fd < 0) {
    Fail(EBADF, TEXT("fd >= 0"), TEXT("_filelengthi64"));
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    errno = EBADF;
    return -1;
  }
  return status.st_size;
}

long _filelength(int fd) {
  if (fd < 0) {
    Fail(EBADF, TEXT("fd >= 0"), TEXT("_filelength"));
    return -1;
  }
  long long length = _filelengthi64(fd);
  // Windows' long is 32 bits: a longer file has no length here.
  if (length > INT32_MAX) {
    errno = EFBIG;
    return -1;
  }
  return static_cast<long>(length);
}
