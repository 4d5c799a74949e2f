/*
 * Plants a large, recognisable value in the SQLite store and later breaks the page chain that
 * holds it. QelWriteDamageTarget must run first and finish its checkpoint, because
 * QelBreakDamageTarget reads only the main file and finds its victim by the fill byte.
 */
#include "QelStoreDamage.h"

#include <qel_registry.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr char kFill = 0x5A;
// Far more than a page of 4096 bytes, so the value spills into overflow pages.
constexpr size_t kTargetBytes = 64 * 1024;

}  // namespace

void QelWriteDamageTarget(const WCHAR* key) {
  HKEY target = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target, nullptr) ==
      ERROR_SUCCESS) {
    const std::vector<BYTE> data(kTargetBytes, kFill);
    RegSetValueExW(target, TEXT("Unread"), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(target);
  }
  QelRegistryReset();
  sqlite3* db = nullptr;
  if (sqlite3_open(QelRegistryPath().c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
  // SQLite hands out a handle even when opening fails, so it is closed in both cases.
  sqlite3_close(db);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &target) == ERROR_SUCCESS) RegCloseKey(target);
  QelRegistryReset();
}

bool QelBreakDamageTarget(const std::string& storePath) {
  std::string bytes;
  {
    std::ifstream file(storePath, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), {});
  }
  if (bytes.size() < 100) return false;
  // The page size is the big-endian word at offset 16 of the header; 1 stands for 65536.
  size_t pageSize = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
  if (pageSize == 1) pageSize = 65536;
  // An overflow page full of the target's bytes begins with the number of the next one.
  for (size_t page = pageSize; page + pageSize <= bytes.size(); page += pageSize) {
    if (std::all_of(bytes.begin() + page + 4, bytes.begin() + page + pageSize, [](char c) { return c == kFill; })) {
      std::fill(bytes.begin() + page, bytes.begin() + page + 4, '\xFF');
      // Opening for reading and writing keeps the file from being truncated; the same number of
      // bytes is written back.
      std::ofstream(storePath, std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(), bytes.size());
      return true;
    }
  }
  return false;
}
