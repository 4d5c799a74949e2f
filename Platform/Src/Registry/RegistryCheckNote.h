// The note beside a store that its files were found whole: SQLite's
// quick_check reads every page, so a process opening a store runs it only
// when the store's files changed since the last check that found them whole.
// The note lives in its own file, as a read-only command may not write into
// the store; where the folder cannot be written there is no note, and each
// open checks.
#pragma once

#include <string>

namespace QelRegistry {

// The identity and change state of the store's database file and of its
// write-ahead log when that holds anything (device, inode, size, change and
// modification times) as one line; empty when the database file cannot be
// looked at.
std::string StoreFileState(const std::string& storePath);

// True when the note records state as found whole. A note that is not a
// regular file of this user, writable by nobody else, counts as no note.
bool NotedWhole(const std::string& storePath, const std::string& state);

// Records state as found whole, through a new file renamed over the note:
// a link or other file planted at the note's place is replaced, never
// followed. Does nothing where the folder cannot be written.
void NoteWhole(const std::string& storePath, const std::string& state);

}  // namespace QelRegistry
