#include "RegistryWatch.h"

#include <cstring>

namespace QelRegistry {
namespace {

constexpr uint32_t kIndexFormat = 3007000;  // the one shared index format SQLite has written since 3.7.0
constexpr int kIndexRegionSize = 32768;
constexpr int kHeaderWords = CommitMark::kWords / 2;

// Asking for the shared index of a connection that does not log ahead would
// make one for it, which nothing ever frees.
bool LogsAhead(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* mode = sqlite3_column_text(statement, 0);
    wal = mode && std::strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
  }
  sqlite3_finalize(statement);
  return wal;
}

}  // namespace

bool CommitMark::operator==(const CommitMark& other) const {
  if (valid != other.valid) return false;
  for (int i = 0; i < kWords; ++i) {
    if (words[i] != other.words[i]) return false;
  }
  return true;
}

bool CommitMark::OneCommitApart(const CommitMark& before, const CommitMark& after, bool wrote) {
  // Words of the header: 2 the change counter, 8 and 9 the log's salts.
  constexpr int kChange = 2, kSalt1 = 8, kSalt2 = 9;
  if (!before.valid || !after.valid) return false;
  if (!wrote) return after == before;
  return after.words[kChange] == before.words[kChange] + 1 && after.words[kSalt1] == before.words[kSalt1] &&
         after.words[kSalt2] == before.words[kSalt2];
}

void CommitWatch::Attach(sqlite3* db, bool immutable) {
  Detach();
  m_bImmutable = immutable;
  if (immutable || !LogsAhead(db)) return;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods ||
      file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) {
    return;
  }
  // Without extending: the region SQLite mapped for its own reads, if it did.
  volatile void* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, kIndexRegionSize, 0, &region) != SQLITE_OK || !region) return;
  m_pHeader = static_cast<const volatile uint32_t*>(region);
  // An index of another format than this build reads is not watched.
  if (__atomic_load_n(&m_pHeader[0], __ATOMIC_ACQUIRE) != kIndexFormat) m_pHeader = nullptr;
}

CommitMark CommitWatch::Mark() const {
  CommitMark mark;
  if (m_bImmutable) {
    mark.valid = true;
    return mark;
  }
  if (!m_pHeader) return mark;
  // In order, each load before the next: the first copy, then the second.
  for (int i = 0; i < CommitMark::kWords; ++i) mark.words[i] = __atomic_load_n(&m_pHeader[i], __ATOMIC_ACQUIRE);
  // A writer fills the second copy first, then the first: copies that differ
  // are a commit under way, and an uninitialised header tells nothing.
  bool same = true;
  for (int i = 0; i < kHeaderWords; ++i) same = same && mark.words[i] == mark.words[i + kHeaderWords];
  const bool initialised = reinterpret_cast<const unsigned char*>(mark.words)[12] != 0;
  mark.valid = same && initialised && mark.words[0] == kIndexFormat;
  return mark;
}

}  // namespace QelRegistry
