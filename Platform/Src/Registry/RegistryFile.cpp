// Import and export of .reg files against the store: an import is one
// transaction, an export one consistent read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "RegistryFileFormat.h"
#include "RegistryFold.h"
#include "RegistryService.h"
#include "qel_regfile.h"
#include "Text/Text.h"

using namespace QelRegistry;

namespace {

// Called in ImportSections after each applied section with the running count, while the
// transaction is still open and the service's mutex is held. Null means no call.
void (*g_importProgress)(unsigned) = nullptr;

std::string DescribeStatus(LSTATUS status) {
  switch (status) {
    case ERROR_ACCESS_DENIED:
      return "access is denied (the store is read-only)";
    case ERROR_CHILD_MUST_BE_VOLATILE:
      return "a lasting key cannot be created under a volatile key";
    case ERROR_KEY_DELETED:
      return "the key was deleted meanwhile";
    case ERROR_DISK_FULL:
      return "the disk is full";
    case ERROR_REGISTRY_CORRUPT:
      return "the registry store is damaged";
    case ERROR_REGISTRY_IO_FAILED:
      return "the registry store could not be read or written";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "not enough memory";
    default:
      return "error " + std::to_string(status);
  }
}

std::string KeyPathText(const RegFileKey& key) {
  std::u16string text = RootName(key.root);
  for (const std::u16string& name : key.path) text += u"\\" + name;
  return QelText::Utf16ToUtf8(text);
}

QelRegFileResult Failure(LSTATUS status, unsigned line, const std::string& reason) {
  QelRegFileResult result;
  result.status = status;
  result.line = line;
  result.message = line ? "line " + std::to_string(line) + ": " + reason : reason;
  return result;
}

// The keys of the section before, so that sections sharing a path prefix
// (as a machine's device keys do) do not walk it again.
class PathCache {
 public:
  // Must run before keys are deleted: the entries hold records by id, and a later section would
  // otherwise write under a key that is gone.
  void Clear() {
    m_entries.clear();
    m_root = KeyRecord{};
  }

  // Finds or creates the key's path; found points into the cache, valid until the next call.
  LSTATUS Resolve(RegistryStore& store, const RegFileKey& key, KeyRecord*& found) {
    // The entries are the path below one root, so a section under another root starts from
    // nothing.
    if (m_root.id != key.root) {
      Clear();
      m_root.id = key.root;
    }
    KeyRecord* current = &m_root;
    size_t depth = 0;
    for (; depth < key.path.size(); ++depth) {
      std::string fold = FoldedKey(key.path[depth]);
      // Reuses an entry only while every name before it matched too. After A\B\C, the path A\B\D
      // takes A and B from the cache, misses at depth 2, drops C and looks D up under B.
      if (depth < m_entries.size() && m_entries[depth].first == fold) {
        current = &m_entries[depth].second;
        continue;
      }
      // Shrinking leaves the entries before depth where they are, so current still points at the
      // parent.
      m_entries.resize(depth);
      KeyRecord child;
      LSTATUS status = store.FindChild(current->id, key.path[depth], child);
      if (status == ERROR_FILE_NOT_FOUND) {
        // The lookup comes first, so a key that already exists under a volatile one can still be
        // resolved; just the making of a new one is refused.
        if (current->isVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
        status = store.CreateChild(*current, key.path[depth], false, u"", child);
      }
      if (status != ERROR_SUCCESS) return status;
      m_entries.emplace_back(std::move(fold), child);
      // Taken anew after emplace_back, which may move the entries and leave the old pointer
      // dangling.
      current = &m_entries.back().second;
    }
    // Cuts what a longer section before left over: after A\B\C, the path A\B matches twice and C
    // goes, so the cache holds exactly the path just resolved.
    m_entries.resize(depth);
    found = current;
    return ERROR_SUCCESS;
  }

 private:
  KeyRecord m_root;
  std::vector<std::pair<std::string, KeyRecord>> m_entries;
};

// Walks down from the root one name at a time, with key as both the parent of each step and its
// result. An empty path gives the root itself, and the first name not found ends the walk with
// that status.
LSTATUS FindPath(RegistryStore& store, KeyId root, const std::vector<std::u16string>& path, KeyRecord& key) {
  key = KeyRecord{root, 0, false, 0};
  for (const std::u16string& name : path) {
    const LSTATUS status = store.FindChild(key.id, name, key);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

// As FindPath, and replaces each name by the key's stored name.
LSTATUS FindStoredPath(RegistryStore& store, KeyId root, std::vector<std::u16string>& path, KeyRecord& key) {
  key = KeyRecord{root, 0, false, 0};
  for (std::u16string& name : path) {
    LSTATUS status = store.FindChild(key.id, name, key);
    if (status == ERROR_SUCCESS) status = store.GetKeyName(key.id, name);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

// Carries out one section inside the caller's transaction. It does not roll back: on a failure
// part of the section may be applied, and ImportSections undoes it with the rest.
LSTATUS ApplySection(RegistryStore& store, const RegFileKey& key, PathCache& cache) {
  if (key.remove) {
    cache.Clear();
    KeyRecord target, parent;
    LSTATUS status = FindPath(store, key.root, key.path, target);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // already gone
    if (status == ERROR_SUCCESS) status = store.DeleteTree(target, true);
    // The parent's id comes from the local copy in target, which outlasts the deletion. The parent
    // is read only now, after the tree is gone, and then touched.
    if (status == ERROR_SUCCESS) status = store.GetKey(target.parent, parent);
    if (status == ERROR_SUCCESS) status = store.Touch(parent);
    return status;
  }
  KeyRecord* target = nullptr;
  // The key is resolved before its values are looked at, so a section that has no values, or just
  // removes some, still creates the key.
  LSTATUS status = cache.Resolve(store, key, target);
  for (size_t i = 0; status == ERROR_SUCCESS && i < key.values.size(); ++i) {
    const RegFileValue& value = key.values[i];
    if (value.remove) {
      status = store.DeleteValue(*target, value.name);
      // Removing a value that is not there counts as done, as with a missing key above, so the
      // same file can be imported twice.
      if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    } else {
      status = store.SetValue(*target, value.name, value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                              static_cast<DWORD>(value.data.size()));
    }
  }
  return status;
}

// Appends the sections of key and its lasting descendants, parents first and
// subkeys in their enumeration order.
LSTATUS ExportSubtree(RegistryStore& store, KeyId root, const std::vector<std::u16string>& path, KeyId start,
                      bool writeStart, bool utf8, std::u16string& text, QelRegFileResult& result) {
  struct Pending {
    KeyId id;
    std::vector<std::u16string> path;
    bool write;
  };
  // A stack in place of recursion, so the depth of the tree costs heap and not call stack. Each
  // item carries its full path, as a section names its key from the root down.
  std::vector<Pending> pending{{start, path, writeStart}};
  std::vector<ChildEntry> children;
  std::vector<ValueEntry> values;
  while (!pending.empty()) {
    // Moved out before the pop, since the push_back calls below may reallocate the stack.
    Pending current = std::move(pending.back());
    pending.pop_back();
    LSTATUS status = store.ListValues(current.id, values);
    if (status != ERROR_SUCCESS) return status;
    // False at most for the start key; every descendant is pushed with write set and gets a
    // section even when it has no values.
    if (current.write) {
      RegFileKey section;
      section.root = root;
      section.path = current.path;
      for (ValueEntry& value : values) {
        section.values.push_back({std::move(value.name), false, value.type, std::move(value.data)});
      }
      std::string reason;
      if (!FormatRegKey(section, text, utf8, reason)) {
        // Filled here because this failure can name the key and the reason; QelRegExportText
        // passes such a result on instead of its general message.
        result = Failure(ERROR_INVALID_DATA, 0, reason + " (in " + KeyPathText(section) + ")");
        return ERROR_INVALID_DATA;
      }
      ++result.keys;
    }
    if ((status = store.ListChildren(current.id, children)) != ERROR_SUCCESS) return status;
    // Pushed in reverse so that the first subkey is popped next. With subkeys a, b and c, the
    // stack gets c, b, a; then a is written, and its own subkeys go on top of b, so they follow a
    // directly.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      // Skipping the key leaves out everything below it too, since its subkeys are never listed.
      if (child->isVolatile) continue;
      std::vector<std::u16string> childPath = current.path;
      childPath.push_back(child->name);
      pending.push_back({child->id, std::move(childPath), true});
    }
  }
  return ERROR_SUCCESS;
}

// Reads a regular file of at most kQelRegMaxFileBytes: a pipe or a device
// would make the read wait forever or never end.
LSTATUS ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
  // Set ahead for the plain failures below; the more exact ones replace it. It stays set on
  // success as well, so callers look at it only when the status is an error.
  reason = "cannot read the file " + path;
  // Without O_NONBLOCK the open of a pipe with no writer would wait, before fstat could tell that
  // it is one.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ERROR_FILE_NOT_FOUND;
  struct stat info {};
  LSTATUS status = ERROR_SUCCESS;
  const std::string tooLarge = path + " is larger than " + std::to_string(kQelRegMaxFileBytes >> 20) + " MiB";
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // A folder shares the status and general reason of a file that cannot be opened.
    status = ERROR_FILE_NOT_FOUND;
  } else if (!S_ISREG(info.st_mode)) {
    reason = path + " is not a regular file (a pipe or a device)";
    status = ERROR_BAD_FILE_TYPE;
  } else if (static_cast<uintmax_t>(info.st_size) > kQelRegMaxFileBytes) {
    // Refused by its size before a byte is read; the bound below holds for a file that grows meanwhile.
    reason = tooLarge;
    status = ERROR_FILE_TOO_LARGE;
  }
  bytes.clear();
  char buffer[65536];
  while (status == ERROR_SUCCESS) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) status = ERROR_FILE_NOT_FOUND;
    if (count <= 0) break;
    // Tested before the append, so bytes never grows past the limit; a file of exactly the limit
    // passes.
    if (bytes.size() + static_cast<size_t>(count) > kQelRegMaxFileBytes) {
      reason = tooLarge;
      status = ERROR_FILE_TOO_LARGE;
      break;
    }
    bytes.append(buffer, static_cast<size_t>(count));
  }
  close(fd);
  return status;
}

bool IsRegularOrAbsent(const std::string& path) {
  struct stat info {};
  // lstat looks at a link itself, so a link fails the test even when it leads to a regular file.
  // Only ENOENT counts as absent: when the path cannot be examined for another reason, the answer
  // is no.
  return lstat(path.c_str(), &info) != 0 ? errno == ENOENT : S_ISREG(info.st_mode);
}

// A new file beside path under a name nobody else chose: O_EXCL with
// O_NOFOLLOW never opens what another user planted there.
int CreateAside(const std::string& path, std::string& aside) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x~", static_cast<unsigned>(random()));
    aside = path + suffix;
    const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a name already taken is worth another try; any other error would meet the next name
    // too. On success aside holds the name that the caller must rename or unlink.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Goes on after a partial write with what is left. A write that takes nothing counts as failure,
// as repeating it could loop forever.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Writes the whole file aside and renames it over path, so that a failed
// write leaves no half file; only a regular file or nothing is replaced.
LSTATUS WriteFileAside(const std::string& path, std::string_view bytes, std::string& reason) {
  const std::string notRegular = path + " is not a regular file (a link, a folder, a device or a pipe)";
  if (!IsRegularOrAbsent(path)) {
    reason = notRegular;
    return ERROR_BAD_FILE_TYPE;
  }
  std::string aside;
  const int fd = CreateAside(path, aside);
  reason = "cannot write the file " + path;
  if (fd < 0) return ERROR_CANTWRITE;
  // The data is forced to disk before the rename, so that after a crash the path does not name a
  // file whose contents were not yet written.
  const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
  // close stands first in the condition so that it runs even when the write failed; its own error
  // counts as a failed write too.
  if (close(fd) != 0 || !written) {
    unlink(aside.c_str());
    return ERROR_CANTWRITE;
  }
  // Checked again just before the rename, which replaces whatever stands there.
  if (!IsRegularOrAbsent(path)) {
    unlink(aside.c_str());
    reason = notRegular;
    return ERROR_BAD_FILE_TYPE;
  }
  if (rename(aside.c_str(), path.c_str()) != 0) {
    unlink(aside.c_str());
    return ERROR_CANTWRITE;
  }
  reason.clear();
  return ERROR_SUCCESS;
}

}  // namespace

namespace {

// Applies the sections of each part in order, in one transaction; with
// replace, every key of the store goes first. A failing section names its line.
QelRegFileResult ImportSections(const std::vector<std::vector<RegFileKey>>& parts, bool replace) {
  RegistryService& service = RegistryService::Instance();
  // Held until the function returns, so that the store pointer and the transaction are used by one
  // thread at a time.
  QelKernel::MutexLock lock(service.Mutex());
  RegistryStore* store = nullptr;
  LSTATUS status = service.Store(store);
  if (status != ERROR_SUCCESS) return Failure(status, 0, service.LastError());
  if ((status = store->BeginWrite()) != ERROR_SUCCESS) {
    return Failure(status, 0, "cannot write the registry store: " + DescribeStatus(status));
  }
  // Does not run at all without replace. The emptying belongs to the same transaction as the
  // import, so a section that fails later brings the old keys back through Rollback.
  for (KeyId root = kFirstRootId; replace && root < kFirstRootId + kRootCount; ++root) {
    KeyRecord key;
    if ((status = store->GetKey(root, key)) == ERROR_SUCCESS) status = store->DeleteTree(key, false);
    if (status != ERROR_SUCCESS) {
      store->Rollback();
      return Failure(status, 0, "cannot empty the registry store: " + DescribeStatus(status));
    }
  }
  // Made after the emptying, so it holds no key from before it, and shared by all parts, as the
  // second may go on where the first ended.
  PathCache cache;
  QelRegFileResult result;
  for (const std::vector<RegFileKey>& keys : parts) {
    for (const RegFileKey& key : keys) {
      status = ApplySection(*store, key, cache);
      if (status != ERROR_SUCCESS) {
        store->Rollback();
        return Failure(status, key.line, "cannot import [" + KeyPathText(key) + "]: " + DescribeStatus(status));
      }
      // Counts sections, not distinct keys: a key named in two sections counts twice, and a
      // section that deletes a key counts as well.
      ++result.keys;
      if (g_importProgress) g_importProgress(result.keys);
    }
  }
  if ((status = store->Commit()) != ERROR_SUCCESS) {
    return Failure(status, 0, "cannot commit the import: " + DescribeStatus(status));
  }
  return result;
}

}  // namespace

// The whole text is parsed before ImportSections opens the store, so a syntax error on the last
// line changes nothing.
QelRegFileResult QelRegImportText(std::string_view bytes, QelRegReading reading) {
  std::vector<std::vector<RegFileKey>> parts(1);
  RegFileError error;
  if (!ParseRegFile(bytes, parts[0], error, reading == QelRegReading::Windows1252))
    return Failure(ERROR_BAD_FORMAT, error.line, error.reason);
  return ImportSections(parts, false);
}

namespace {

// The file's keys and then moreBytes' in one transaction, over the store's
// or, with replace, instead of them.
QelRegFileResult ApplyFile(const std::string& path, std::string_view moreBytes, bool replace, QelRegReading reading) {
  std::string bytes, reason;
  if (const LSTATUS status = ReadWholeFile(path, bytes, reason)) return Failure(status, 0, reason);
  std::vector<std::vector<RegFileKey>> parts(2);
  RegFileError error;
  QelRegFileResult result;
  if (!ParseRegFile(bytes, parts[0], error, reading == QelRegReading::Windows1252)) {
    result = Failure(ERROR_BAD_FORMAT, error.line, error.reason);
  } else if (!moreBytes.empty() && !ParseRegFile(moreBytes, parts[1], error)) {
    result = Failure(ERROR_BAD_FORMAT, error.line, "in the added keys: " + error.reason);
  } else {
    result = ImportSections(parts, replace);
  }
  // Puts the file's name before messages that lack it. Failures of ReadWholeFile returned earlier,
  // as their reasons name the path already.
  if (!result) result.message = path + ": " + result.message;
  return result;
}

}  // namespace

QelRegFileResult QelRegReplaceFromFile(const std::string& path, std::string_view moreBytes, QelRegReading reading) {
  return ApplyFile(path, moreBytes, true, reading);
}

QelRegFileResult QelRegMergeFromFile(const std::string& path, std::string_view moreBytes, QelRegReading reading) {
  return ApplyFile(path, moreBytes, false, reading);
}

QelRegFileResult QelRegImportFile(const std::string& path, QelRegReading reading) {
  std::string bytes, reason;
  if (const LSTATUS status = ReadWholeFile(path, bytes, reason)) return Failure(status, 0, reason);
  QelRegFileResult result = QelRegImportText(bytes, reading);
  if (!result) result.message = path + ": " + result.message;
  return result;
}

// Collects the text under the lock and in one read transaction, then encodes it. The key path is
// checked first, so a malformed one is refused without opening the store; an empty path means
// every root.
QelRegFileResult QelRegExportText(std::string& bytes, const std::string& keyPath, QelRegEncoding encoding) {
  bytes.clear();
  const bool utf8 = encoding == QelRegEncoding::Utf8;
  KeyId root = 0;
  std::vector<std::u16string> path;
  if (!keyPath.empty()) {
    std::u16string text;
    std::string reason;
    if (!QelText::Utf8ToUtf16Strict(keyPath, text))
      return Failure(ERROR_INVALID_PARAMETER, 0, "the key path is not valid UTF-8");
    if (!ParseKeyPath(text, root, path, reason)) return Failure(ERROR_INVALID_PARAMETER, 0, reason);
  }

  RegistryService& service = RegistryService::Instance();
  QelKernel::MutexLock lock(service.Mutex());
  RegistryStore* store = nullptr;
  LSTATUS status = service.Store(store);
  if (status != ERROR_SUCCESS) return Failure(status, 0, service.LastError());
  if ((status = store->BeginRead()) != ERROR_SUCCESS) {
    return Failure(status, 0, "cannot read the registry store: " + DescribeStatus(status));
  }
  QelRegFileResult result;
  std::u16string text = RegFileHeader();
  if (keyPath.empty()) {
    for (KeyId id = kFirstRootId; status == ERROR_SUCCESS && id < kFirstRootId + kRootCount; ++id) {
      std::vector<ValueEntry> values;
      status = store->ListValues(id, values);
      // A root gets a section of its own only when it holds values; its subkeys are exported
      // either way. A key asked for by path gets one even when empty.
      if (status == ERROR_SUCCESS) status = ExportSubtree(*store, id, {}, id, !values.empty(), utf8, text, result);
    }
  } else {
    KeyRecord key;
    // Takes over the stored spelling of each name, so the sections show the keys as the store has
    // them and not as the caller typed them.
    status = FindStoredPath(*store, root, path, key);
    if (status == ERROR_FILE_NOT_FOUND) {
      store->Rollback();
      return Failure(status, 0, "the key " + keyPath + " does not exist");
    }
    // A volatile key is no error: the export succeeds with the header alone and a count of 0.
    if (status == ERROR_SUCCESS && !key.isVolatile) {
      status = ExportSubtree(*store, root, path, key.id, true, utf8, text, result);
    }
  }
  // Ends the read on success as well as on failure; nothing was written that could be lost, and
  // the text is already in memory.
  store->Rollback();
  if (status != ERROR_SUCCESS) {
    return result.status ? result : Failure(status, 0, "cannot export: " + DescribeStatus(status));
  }
  if (!EncodeRegFile(text, !utf8, bytes)) {
    return Failure(ERROR_NO_UNICODE_TRANSLATION, 0, "the keys hold text that UTF-8 cannot carry; export as UTF-16");
  }
  return result;
}

// The export is complete in memory before the file is touched, so a missing key or an unreadable
// store leaves an existing file as it was.
QelRegFileResult QelRegExportFile(const std::string& path, const std::string& keyPath, QelRegEncoding encoding) {
  std::string bytes;
  QelRegFileResult result = QelRegExportText(bytes, keyPath, encoding);
  if (!result) return result;
  std::string reason;
  if (const LSTATUS status = WriteFileAside(path, bytes, reason); status != ERROR_SUCCESS) {
    return Failure(status, 0, reason);
  }
  return result;
}

void QelRegSetImportProgressForTesting(void (*progress)(unsigned keysApplied)) { g_importProgress = progress; }
