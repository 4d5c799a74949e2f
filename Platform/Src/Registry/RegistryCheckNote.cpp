/*
 * Boils a store's database file and its log down to one line of numbers, and keeps that line in a
 * small file beside the store. StoreFileState builds the line, NoteWhole saves it and NotedWhole
 * compares a saved line with a given one byte for byte. Any change to a number, its order or a
 * separator therefore makes older notes stop matching.
 */
#include "RegistryCheckNote.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QelRegistry {
namespace {

// A note holds one line of a few numbers; anything longer is not one.
constexpr size_t kMaxNoteBytes = 512;

std::string NotePath(const std::string& storePath) { return storePath + "-checked"; }

void AppendState(const struct stat& info, std::string& state) {
  for (const long long number :
       {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino), static_cast<long long>(info.st_size),
        static_cast<long long>(info.st_mtim.tv_sec), static_cast<long long>(info.st_mtim.tv_nsec),
        static_cast<long long>(info.st_ctim.tv_sec), static_cast<long long>(info.st_ctim.tv_nsec)}) {
    state += std::to_string(number);
    state += ' ';
  }
}

}  // namespace

std::string StoreFileState(const std::string& storePath) {
  struct stat info {};
  if (stat(storePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  std::string state = "store ";
  AppendState(info, state);
  // An empty log, which each first connection makes anew, changes nothing.
  state += "log ";
  if (stat((storePath + "-wal").c_str(), &info) == 0 && info.st_size > 0) {
    AppendState(info, state);
  } else {
    state += "empty ";
  }
  // Turns the last trailing space into the line end, so a store without log content gives "store
  // ", seven numbers, then "log empty" and a newline.
  state.back() = '\n';
  return state;
}

bool NotedWhole(const std::string& storePath, const std::string& state) {
  // O_NONBLOCK keeps the open from waiting when a pipe stands here; the type is checked on the
  // open descriptor afterwards.
  const int file = open(NotePath(storePath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return false;
  struct stat info {};
  std::string note(kMaxNoteBytes, '\0');
  ssize_t bytes = -1;
  if (fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
      (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && static_cast<size_t>(info.st_size) < kMaxNoteBytes) {
    bytes = read(file, note.data(), note.size());
  }
  close(file);
  if (bytes < 0) return false;
  note.resize(static_cast<size_t>(bytes));
  return note == state;
}

void NoteWhole(const std::string& storePath, const std::string& state) {
  std::string temporary = NotePath(storePath) + ".XXXXXX";
  const int file = mkostemp(temporary.data(), O_CLOEXEC);  // new, exclusive, owner-only
  if (file < 0) return;
  // A short write counts as failure, so a cut-off line is unlinked and not renamed into place.
  const bool written = write(file, state.data(), state.size()) == static_cast<ssize_t>(state.size());
  if (close(file) != 0 || !written || rename(temporary.c_str(), NotePath(storePath).c_str()) != 0) {
    unlink(temporary.c_str());
  }
}

}  // namespace QelRegistry
