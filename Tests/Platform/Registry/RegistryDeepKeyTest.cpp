// Deep keys: a chain of hundreds of levels costs storage per level, not per
// level times depth, and every call works on its deepest keys, also in a
// store whose rows hold their whole long paths.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "QelTempRegistry.h"
#include "RegistryTestSupport.h"
#include "qel_regfile.h"
#include "qel_registry.h"

namespace {

// The deepest key the registry takes: 512 levels below its root, two of them SOFTWARE and Deep.
constexpr int kDeepest = 510;
// Names long enough that a path stops being kept whole about 40 levels down.
constexpr size_t kWidth = 24;

// The name of the key at a level (from 1) of a chain: width characters, the level's number last.
std::u16string LevelName(int level, size_t width) {
  std::u16string name(width, u'n');
  const std::string digits = std::to_string(level);
  name.replace(width - digits.size(), digits.size(), std::u16string(digits.begin(), digits.end()));
  return name;
}

// The path of the chain's levels first to last (from 1), backslash-separated.
std::u16string ChainPath(int first, int last, size_t width) {
  std::u16string path;
  for (int level = first; level <= last; ++level) {
    if (!path.empty()) path += u'\\';
    path += LevelName(level, width);
  }
  return path;
}

std::u16string Upper(std::u16string text) {
  for (char16_t& unit : text) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - 32);
  }
  return text;
}

// Creates levels 1 to levels below HKLM\SOFTWARE\Deep, each made from its
// parent's handle, each with the DWORD "Level" holding its level.
void MakeChain(int levels, size_t width) {
  ScopedKey parent;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Deep", parent));
  ScopedKey child;
  for (int level = 1; level <= levels; ++level) {
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(parent, LevelName(level, width).c_str(), child)) << "level " << level;
    ASSERT_EQ(ERROR_SUCCESS, SetDword(child, u"Level", static_cast<DWORD>(level)));
    ASSERT_EQ(ERROR_SUCCESS, OpenKey(child, u"", parent));  // the child's own handle, for the next level
  }
}

// The key at a level opened from HKLM\SOFTWARE\Deep (level 0) or from the
// key at an ancestor level, its path spelt in upper case.
LSTATUS OpenLevel(int from, int level, size_t width, ScopedKey& key) {
  ScopedKey ancestor;
  const std::u16string ancestorPath = u"SOFTWARE\\Deep" + (from ? u"\\" + ChainPath(1, from, width) : u"");
  if (const LSTATUS status = OpenKey(HKEY_LOCAL_MACHINE, ancestorPath.c_str(), ancestor)) return status;
  return OpenKey(ancestor, Upper(ChainPath(from + 1, level, width)).c_str(), key);
}

DWORD LevelOf(HKEY key) {
  const ReadValue value = QueryValue(key, u"Level");
  return value.status == ERROR_SUCCESS && value.data.size() == 4 ? *reinterpret_cast<const DWORD*>(value.data.data())
                                                                 : 0;
}

// The bytes of the store's pages, its log included.
int64_t StoreBytes(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int64_t bytes = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size", -1, &statement,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    bytes = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return bytes;
}

// Exports the whole store and imports it into a fresh one, whose export must
// be the same bytes; then runs check on the fresh store.
template <typename Check>
void ExpectReimportGivesTheSameBytes(Check check) {
  std::string first;
  ASSERT_TRUE(QelRegExportText(first, "", QelRegEncoding::Utf8));
  QelTempRegistry fresh;
  const QelRegFileResult imported = QelRegImportText(first);
  ASSERT_TRUE(imported) << imported.message;
  std::string second;
  ASSERT_TRUE(QelRegExportText(second, "", QelRegEncoding::Utf8));
  EXPECT_EQ(first, second);
  check();
}

TEST(RegistryDeepKey, StorageGrowsLinearlyWithDepth) {
  // Names of the longest length: a whole path per key would cost 128 KB at the deepest level alone.
  double bytesPerLevel[3] = {};
  const int depths[3] = {128, 256, 512};
  for (int i = 0; i < 3; ++i) {
    QelTempRegistry registry;
    MakeChain(depths[i], 255);
    QelRegistryReset();
    bytesPerLevel[i] = static_cast<double>(StoreBytes(registry.Path())) / depths[i];
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(bytesPerLevel[i], 8192) << depths[i] << " levels";
    EXPECT_LT(bytesPerLevel[i], 1.2 * bytesPerLevel[0]) << depths[i] << " levels against " << depths[0];
  }
}

class RegistryDeepKeyTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    QelRegistrySetCachingForTesting(GetParam());
    MakeChain(kDeepest, kWidth);
  }
  void TearDown() override { QelRegistrySetCachingForTesting(true); }
  QelTempRegistry m_registry;
};

TEST_P(RegistryDeepKeyTest, OpensEveryLevelFromEveryAncestor) {
  const int levels[] = {1, 2, 37, 38, 39, 40, 41, 100, 300, kDeepest - 1, kDeepest};
  for (const int from : {0, 1, 20, 38, 39, 40, 250, kDeepest - 1}) {
    for (const int level : levels) {
      if (level <= from) continue;
      ScopedKey key;
      ASSERT_EQ(ERROR_SUCCESS, OpenLevel(from, level, kWidth, key)) << "level " << level << " from " << from;
      EXPECT_EQ(static_cast<DWORD>(level), LevelOf(key)) << "level " << level << " from " << from;
    }
  }
  ScopedKey key;
  const std::u16string missing[] = {
      u"SOFTWARE\\Deep\\" + ChainPath(1, kDeepest, kWidth) + u"\\Missing",
      u"SOFTWARE\\Deep\\" + ChainPath(1, 99, kWidth) + u"\\Missing\\" + ChainPath(101, 200, kWidth),
      u"SOFTWARE\\Deep\\" + ChainPath(2, 300, kWidth),
  };
  for (const std::u16string& path : missing) {
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, path.c_str(), key)) << path.size() << " characters";
  }
}

TEST_P(RegistryDeepKeyTest, CreatesWritesEnumeratesAndDeletesAtTheDeepestLevel) {
  const std::u16string deepest = u"SOFTWARE\\Deep\\" + ChainPath(1, kDeepest, kWidth);
  ScopedKey leaf;
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, (deepest + u"\\Leaf").c_str(), leaf, 0, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  ASSERT_EQ(ERROR_SUCCESS, SetString(leaf, u"Text", u"at the bottom"));
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, (Upper(deepest) + u"\\LEAF").c_str(), leaf, 0, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  ScopedKey other;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, (deepest + u"\\Another").c_str(), other));
  leaf.Close();
  other.Close();

  QelRegistryReset();  // read back by a new connection
  ScopedKey bottom;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, deepest.c_str(), bottom));
  EXPECT_EQ((std::vector<std::u16string>{u"Another", u"Leaf"}), SubKeyNames(bottom));
  EXPECT_EQ(std::vector<std::u16string>{u"Level"}, ValueNames(bottom));
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(bottom, u"leaf", leaf));
  const ReadValue text = QueryValue(leaf, u"TEXT");
  ASSERT_EQ(ERROR_SUCCESS, text.status);
  EXPECT_EQ(Bytes(u"at the bottom"), text.data);
  leaf.Close();
  bottom.Close();

  const std::u16string middle = u"SOFTWARE\\Deep\\" + ChainPath(1, 300, kWidth);
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, middle.c_str()));
  ScopedKey key;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, deepest.c_str(), key));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, middle.c_str(), key));
  ASSERT_EQ(ERROR_SUCCESS, OpenLevel(0, 299, kWidth, key));
  EXPECT_TRUE(SubKeyNames(key).empty());
  ScopedKey again;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(key, LevelName(300, kWidth).c_str(), again, 0, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition) << "made anew where the subtree was deleted";
}

TEST_P(RegistryDeepKeyTest, ExportsAndImportsTheSameBytes) {
  ExpectReimportGivesTheSameBytes([] {
    ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS, OpenLevel(0, kDeepest, kWidth, key));
    EXPECT_EQ(static_cast<DWORD>(kDeepest), LevelOf(key));
  });
}

INSTANTIATE_TEST_SUITE_P(Caching, RegistryDeepKeyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// Rows as stores written before deep keys kept stand-ins hold them: each key's whole folded path.
class OldFormRows {
 public:
  explicit OldFormRows(const std::string& path) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &m_pDb));
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(m_pDb,
                                            "INSERT INTO keys(parent, name, fold, written, path) "
                                            "VALUES(?1, ?2, ?3, 0, ?4)",
                                            -1, &m_pKey, nullptr));
    EXPECT_EQ(SQLITE_OK,
              sqlite3_prepare_v2(m_pDb, "INSERT INTO vals VALUES(?1, ?2, ?3, 4, ?4)", -1, &m_pValue, nullptr));
    Exec("BEGIN");
  }
  ~OldFormRows() {
    Exec("COMMIT");
    sqlite3_finalize(m_pKey);
    sqlite3_finalize(m_pValue);
    sqlite3_close(m_pDb);
  }

  int64_t IdOf(const char* path) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(m_pDb, "SELECT id FROM keys WHERE path = ?1", -1, &statement, nullptr);
    sqlite3_bind_blob(statement, 1, path, static_cast<int>(strlen(path)), SQLITE_TRANSIENT);
    const int64_t id = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    return id;
  }

  // A key with an ASCII name below parent, whose path is parentPath; path becomes its own.
  int64_t AddKey(int64_t parent, const std::u16string& name, std::string& path) {
    const std::u16string upper = Upper(name);
    path += '\\';
    path += std::string(upper.begin(), upper.end());
    sqlite3_bind_int64(m_pKey, 1, parent);
    sqlite3_bind_text16(m_pKey, 2, name.data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
    sqlite3_bind_blob(m_pKey, 3, Fold(name).data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
    sqlite3_bind_blob(m_pKey, 4, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(m_pKey)) << sqlite3_errmsg(m_pDb);
    sqlite3_reset(m_pKey);
    return sqlite3_last_insert_rowid(m_pDb);
  }

  void AddDword(int64_t key, const std::u16string& name, DWORD value) {
    sqlite3_bind_int64(m_pValue, 1, key);
    sqlite3_bind_blob(m_pValue, 2, Fold(name).data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
    sqlite3_bind_text16(m_pValue, 3, name.data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
    sqlite3_bind_blob(m_pValue, 4, &value, sizeof value, SQLITE_TRANSIENT);
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(m_pValue)) << sqlite3_errmsg(m_pDb);
    sqlite3_reset(m_pValue);
  }

 private:
  void Exec(const char* sql) { EXPECT_EQ(SQLITE_OK, sqlite3_exec(m_pDb, sql, nullptr, nullptr, nullptr)); }
  // Upper-cased UTF-16 units, big-endian.
  static std::string Fold(const std::u16string& name) {
    std::string fold;
    for (const char16_t unit : Upper(name)) {
      fold += static_cast<char>(unit >> 8);
      fold += static_cast<char>(unit & 0xFF);
    }
    return fold;
  }

  sqlite3* m_pDb = nullptr;
  sqlite3_stmt* m_pKey = nullptr;
  sqlite3_stmt* m_pValue = nullptr;
};

TEST(RegistryDeepKey, AStoreHoldingWholeLongPathsStillAnswers) {
  constexpr int kLevels = 80;  // about 2,000 bytes of path at the bottom
  QelTempRegistry registry;
  {
    ScopedKey made;
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Deep", made));
  }
  QelRegistryReset();
  {
    OldFormRows rows(registry.Path());
    std::string path = "\x03\\SOFTWARE\\DEEP";
    int64_t parent = rows.IdOf(path.c_str());
    ASSERT_NE(0, parent);
    for (int level = 1; level <= kLevels; ++level) {
      parent = rows.AddKey(parent, LevelName(level, kWidth), path);
      rows.AddDword(parent, u"Level", static_cast<DWORD>(level));
    }
  }
  for (const int from : {0, 10, 60}) {
    ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS, OpenLevel(from, kLevels, kWidth, key)) << "from " << from;
    EXPECT_EQ(static_cast<DWORD>(kLevels), LevelOf(key));
  }
  ScopedKey bottom, leaf;
  ASSERT_EQ(ERROR_SUCCESS, OpenLevel(0, kLevels, kWidth, bottom));
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(bottom, u"Leaf", leaf));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(leaf, u"Level", kLevels + 1));
  leaf.Close();
  const std::u16string leafPath = u"SOFTWARE\\Deep\\" + ChainPath(1, kLevels, kWidth) + u"\\leaf";
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, leafPath.c_str(), leaf));
  EXPECT_EQ(static_cast<DWORD>(kLevels + 1), LevelOf(leaf));
  EXPECT_EQ(std::vector<std::u16string>{u"Leaf"}, SubKeyNames(bottom));

  ExpectReimportGivesTheSameBytes([] {});
}

}  // namespace
