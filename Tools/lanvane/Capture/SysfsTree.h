// A sysfs tree read without leaving it: the host's /sys or a fixture made by
// a test. Every link is resolved here, component by component, inside the
// root; reads are bounded; what cannot be read is kept as a problem naming
// its path, and the caller goes on with the rest.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

struct SysfsProblem {
  std::string path;    // as the user would type it: the root, then the path inside
  std::string reason;  // "is a link that leaves the tree", ...
  std::string Text() const { return path + ": " + reason; }
};

// Paths handed in and out are relative to the root, without "." or ".." and
// without links ("" is the root itself): what Resolve gives.
class SysfsTree {
 public:
  static constexpr size_t kMaxAttributeBytes = 4096;  // one page: the most a sysfs attribute shows
  static constexpr int kMaxLinkHops = 40;             // as the kernel's own bound before ELOOP
  static constexpr size_t kMaxDepth = 64;             // components of one resolved path
  static constexpr size_t kMaxEntries = 200000;       // names read from one directory
  static constexpr size_t kMaxProblems = 1000;        // problems kept; later ones are counted only

  enum class Read { kOk, kMissing, kFault };

  // False (and a problem) unless root is a directory.
  bool Open(const std::string& root);
  const std::string& Root() const { return m_root; }

  // The path with every link in it followed inside the tree. Empty when it
  // does not exist (no problem) or when a link dangles, leaves the tree,
  // loops or the path is too deep (a problem each).
  std::optional<std::string> Resolve(const std::string& path);
  // Resolve of dir/name where dir is already resolved: the usual way to
  // follow an attribute link such as "driver" or "device".
  std::optional<std::string> Follow(const std::string& dir, const std::string& name);

  // The names in a resolved directory, sorted; empty when there is none.
  std::vector<std::string> List(const std::string& dir);
  // An attribute of a resolved directory: a regular file of at most
  // kMaxAttributeBytes, its text without the trailing newline. A link, a
  // FIFO, a directory or a longer file is a fault.
  Read ReadAttribute(const std::string& dir, const std::string& name, std::string& text);
  // True when dir/name exists at all (a file, a directory or a link).
  bool Has(const std::string& dir, const std::string& name) const;

  // Notes a problem about a path of the tree ("" for the root).
  void AddProblem(const std::string& path, const std::string& reason);
  const std::vector<SysfsProblem>& Problems() const { return m_problems; }
  size_t ProblemCount() const { return m_problemCount; }

 private:
  std::string Native(const std::string& path) const;

  std::string m_root;
  std::unordered_set<std::string> m_knownDirectories;  // resolved paths found to be real directories
  std::vector<SysfsProblem> m_problems;
  std::unordered_set<std::string> m_reported;
  size_t m_problemCount = 0;
};

// Text from the tree made safe to print and to store: valid UTF-8 without
// control characters (each bad byte becomes U+FFFD).
std::string PrintableText(const std::string& bytes);
