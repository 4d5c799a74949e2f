// Tells without a transaction whether any connection, in this process or
// another, committed to the store since a mark was taken. Every commit
// rewrites the header of the write-ahead log's shared index (the -shm file,
// whose layout SQLite documents), so an unchanged header means unchanged data.
#pragma once

#include <sqlite3.h>

#include <cstdint>

namespace QelRegistry {

// The committed state of the store at one moment: both copies of the shared
// index header. An invalid mark matches nothing.
struct CommitMark {
  static constexpr int kWords = 24;  // two 48-byte header copies
  uint32_t words[kWords] = {};
  bool valid = false;

  bool operator==(const CommitMark& other) const;

  // Whether after is the state of exactly one commit after before (wrote
  // true) or of none (false): the header's change counter moved on by one,
  // the log kept its salts. A restarted log, or a second commit, says no.
  static bool OneCommitApart(const CommitMark& before, const CommitMark& after, bool wrote);
};

class CommitWatch {
 public:
  // Finds the shared index of db, which must have read in WAL mode already.
  // A store opened as immutable never changes. Without either, every mark is invalid.
  void Attach(sqlite3* db, bool immutable);
  void Detach() { *this = CommitWatch(); }

  // A mark of the state now; invalid while a commit is rewriting the header.
  CommitMark Mark() const;
  bool Unchanged(const CommitMark& mark) const { return mark.valid && Mark() == mark; }

 private:
  const volatile uint32_t* m_pHeader = nullptr;
  bool m_bImmutable = false;
};

}  // namespace QelRegistry
