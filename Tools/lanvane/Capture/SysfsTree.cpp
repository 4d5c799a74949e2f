/*
 * Walks a tree below one root and follows its links itself, so that no path handed out still
 * contains a link. Open comes first, since it sets the root that Native puts before each path.
 * Resolve or Follow then gives a path without links, which List, ReadAttribute and Has take as it
 * is. Failures are noted through AddProblem and the caller gets an empty or fault result, so one
 * bad entry does not end the walk. Directories once seen are remembered across calls, which relies
 * on them staying directories while the object is in use.
 */
#include "SysfsTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

namespace {

std::string Join(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// Empty pieces are dropped, so "a//b/" gives a and b. At the front the pieces keep their own
// order: "../x" put before y gives "..", x, y.
void SplitInto(const std::string& path, std::deque<std::string>& parts, bool atFront) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= path.size()) {
    // Without a further slash, find gives npos; min turns it into the end of the path, and the
    // next start lies beyond the end and stops the loop.
    const size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (atFront) {
    parts.insert(parts.begin(), pieces.begin(), pieces.end());
  } else {
    parts.insert(parts.end(), pieces.begin(), pieces.end());
  }
}

std::string ErrnoText(int error) { return std::strerror(error); }

// An owned file descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_fd; }
  // Hands ownership to the caller; the destructor then closes nothing.
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

// Length of the valid UTF-8 sequence at text[i], 0 when there is none.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  unsigned minimum = 0, value = 0;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2. The minimum
  // is the smallest value that needs the given length.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  // Each continuation byte adds six bits: E2 82 AC starts at 0x02, becomes 0x82, then 0x20AC. The
  // check after the loop refuses overlong forms such as E0 80 80 (0, below 0x800) and surrogates
  // such as ED A0 80 (0xD800).
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// A bad byte is replaced alone and the scan resumes at the next one: E2 82 41 gives two
// replacements and then "A". Newlines, tabs and 0x7F are replaced too, which keeps a problem's
// path on one line.
std::string PrintableText(const std::string& bytes) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string text;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
      ++i;
    } else if (const size_t length = c >= 0x80 ? Utf8SequenceLength(bytes, i) : 0) {
      text.append(bytes, i, length);
      i += length;
    } else {
      text += kReplacement;
      ++i;
    }
  }
  return text;
}

bool SysfsTree::Open(const std::string& root) {
  // Set before the checks, because AddProblem names the root through Native. stat follows links
  // here, so the root itself may be a link.
  m_root = root;
  while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
  struct stat status {};
  if (stat(m_root.c_str(), &status) != 0) {
    AddProblem("", ErrnoText(errno));
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    AddProblem("", "is not a directory");
    return false;
  }
  return true;
}

std::string SysfsTree::Native(const std::string& path) const {
  if (path.empty()) return m_root;
  return m_root == "/" ? "/" + path : m_root + "/" + path;
}

void SysfsTree::AddProblem(const std::string& path, const std::string& reason) {
  if (m_problemCount >= kMaxProblems) {
    ++m_problemCount;  // counted only, and so not told apart from those already kept
    return;
  }
  // The whole text is the key, so the same path with another reason is a separate problem. Until
  // the limit is reached, the count equals the size of the list.
  SysfsProblem problem{PrintableText(Native(path)), reason};
  if (!m_reported.insert(problem.Text()).second) return;  // a path read twice is reported once
  ++m_problemCount;
  m_problems.push_back(std::move(problem));
}

std::optional<std::string> SysfsTree::Resolve(const std::string& path) {
  std::vector<std::string> done;
  std::deque<std::string> todo;
  SplitInto(path, todo, false);
  size_t fromLink = 0;  // how many of the first parts to do came from a link's target
  int hops = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    const bool partFromLink = fromLink > 0;
    if (fromLink > 0) --fromLink;
    if (part == ".") continue;
    if (part == "..") {
      if (done.empty()) {
        AddProblem(path, "leads out of the tree");
        return std::nullopt;
      }
      // Since done contains no links, dropping its last name gives the real parent directory.
      done.pop_back();
      continue;
    }
    done.push_back(part);
    const std::string candidate = Join(done);
    if (done.size() > kMaxDepth) {
      AddProblem(path, "is nested deeper than " + std::to_string(kMaxDepth) + " levels");
      return std::nullopt;
    }
    // Only real directories are remembered; links and files are looked at again each time.
    if (m_knownDirectories.count(candidate)) continue;
    struct stat status {};
    if (lstat(Native(candidate).c_str(), &status) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        // A link whose target is missing dangles; a missing plain name is just absent.
        if (partFromLink) AddProblem(path, "is a dangling link");
        return std::nullopt;
      }
      AddProblem(candidate, ErrnoText(errno));
      return std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) {
      m_knownDirectories.insert(candidate);
      continue;
    }
    if (!S_ISLNK(status.st_mode)) {
      if (!todo.empty()) return std::nullopt;  // a file is no directory: nothing below it
      continue;
    }
    // Counts links over the whole path, so a loop through several links ends here as well.
    if (++hops > kMaxLinkHops) {
      AddProblem(path, "is a link loop (more than " + std::to_string(kMaxLinkHops) + " links followed)");
      return std::nullopt;
    }
    char target[PATH_MAX];
    const ssize_t length = readlink(Native(candidate).c_str(), target, sizeof(target));
    // readlink cuts an overlong target without an error and adds no terminator, so a completely
    // filled buffer is refused as possibly cut.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(target)) {
      AddProblem(candidate, length < 0 ? ErrnoText(errno) : "is a link with an overlong target");
      return std::nullopt;
    }
    const std::string link(target, static_cast<size_t>(length));
    // An absolute target would start at the host's root instead of m_root, so it is refused even
    // if it names a place inside the tree.
    if (link.empty() || link.front() == '/') {
      AddProblem(candidate, "is a link out of the tree (to " + PrintableText(link) + ")");
      return std::nullopt;
    }
    // A relative target starts at the directory that holds the link, so the link's own name is
    // removed first.
    done.pop_back();
    const size_t before = todo.size();
    SplitInto(link, todo, true);
    fromLink += todo.size() - before;
  }
  return Join(done);
}

std::optional<std::string> SysfsTree::Follow(const std::string& dir, const std::string& name) {
  return Resolve(dir.empty() ? name : dir + "/" + name);
}

std::vector<std::string> SysfsTree::List(const std::string& dir) {
  std::vector<std::string> names;
  Descriptor fd(open(Native(dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno != ENOENT) AddProblem(dir, "cannot be listed: " + ErrnoText(errno));
    return names;
  }
  DIR* stream = fdopendir(fd.Get());
  if (!stream) {
    AddProblem(dir, "cannot be listed: " + ErrnoText(errno));
    return names;
  }
  // From here closedir closes the descriptor. Before this point, a failed fdopendir leaves it to
  // Descriptor.
  fd.Release();
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (names.size() == kMaxEntries) {
      AddProblem(dir, "holds more than " + std::to_string(kMaxEntries) + " entries; the rest are left out");
      break;
    }
    names.push_back(name);
  }
  closedir(stream);
  // readdir promises no order; sorting makes repeated captures comparable.
  std::sort(names.begin(), names.end());
  return names;
}

SysfsTree::Read SysfsTree::ReadAttribute(const std::string& dir, const std::string& name, std::string& text) {
  text.clear();
  const std::string path = dir.empty() ? name : dir + "/" + name;
  // Non-blocking, so that a FIFO planted in the tree cannot stall the capture.
  Descriptor fd(open(Native(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Read::kMissing;
    AddProblem(path, errno == ELOOP ? "is a link, not an attribute file" : "cannot be read: " + ErrnoText(errno));
    return Read::kFault;
  }
  struct stat status {};
  // Asks about the open descriptor rather than the path, so the file checked is the one read.
  if (fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    AddProblem(path, "is not a regular file");
    return Read::kFault;
  }
  // The extra byte tells a file of exactly 4096 bytes, which is accepted, from a longer one.
  char buffer[kMaxAttributeBytes + 1];
  size_t used = 0;
  while (used < sizeof(buffer)) {
    const ssize_t count = read(fd.Get(), buffer + used, sizeof(buffer) - used);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      AddProblem(path, "cannot be read: " + ErrnoText(errno));
      return Read::kFault;
    }
    if (count == 0) break;
    used += static_cast<size_t>(count);
  }
  if (used > kMaxAttributeBytes) {
    AddProblem(path, "is longer than " + std::to_string(kMaxAttributeBytes) + " bytes");
    return Read::kFault;
  }
  text.assign(buffer, used);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return Read::kOk;
}

bool SysfsTree::Has(const std::string& dir, const std::string& name) const {
  struct stat status {};
  // lstat does not follow a link, so a dangling one exists here. A failure of any kind gives false
  // and notes no problem.
  return lstat(Native(dir.empty() ? name : dir + "/" + name).c_str(), &status) == 0;
}
