// QelRegReplaceFromFile and QelRegMergeFromFile: a store's whole content
// replaced by (or overlaid with) a file and added keys in one transaction, or
// nothing changed at all; and a store opened for reading only.
#include <gtest/gtest.h>

#include <fstream>

#include "QelTempDir.h"
#include "QelTempRegistry.h"
#include "RegistryTestSupport.h"
#include "qel_regfile.h"
#include "qel_registry.h"

namespace {

// Checks the two calls that load registry text into a store, and a store held read-only. SetUp
// seeds a temporary store with a lasting and a volatile key. The import tests write a file with
// WriteRegFile, hand it over with a second text of added keys, and probe the outcome with Exists
// and QueryValue. The last test instead switches the process-wide read-only flag, boot id and
// QEL_REGISTRY, and puts them back before it ends.
const char* const kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

std::string WriteRegFile(const QelTempDir& dir, const std::string& body) {
  const std::string path = (dir / "machine.reg").string();
  std::ofstream(path, std::ios::binary) << kHeader << body;
  return path;
}

class RegistryReplaceTest : public ::testing::Test {
 protected:
  // One key of each lifetime, so a replacement that drops lasting keys but forgets volatile ones
  // is caught.
  void SetUp() override {
    ScopedKey old, runtime;
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Old", old));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(old, u"V", 1));
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\Runtime", runtime, REG_OPTION_VOLATILE));
  }

  // Any failure to open counts as absent, so false does not tell a missing key from a refused
  // open.
  static bool Exists(const WCHAR* path) {
    ScopedKey key;
    return OpenKey(HKEY_LOCAL_MACHINE, path, key, KEY_READ) == ERROR_SUCCESS;
  }

  QelTempRegistry m_registry;
  QelTempDir m_dir;
};

TEST_F(RegistryReplaceTest, TheFileAndTheAddedKeysReplaceEverything) {
  const std::string file = WriteRegFile(m_dir, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n\"A\"=\"from the file\"\r\n");
  const std::string more = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n\"B\"=dword:00000002\r\n";
  const QelRegFileResult result = QelRegReplaceFromFile(file, more);
  ASSERT_TRUE(result) << result.message;
  // The count is of key sections over both texts, not of distinct keys: New stands once in the
  // file and once in the added text, which makes 2.
  EXPECT_EQ(2u, result.keys);
  EXPECT_FALSE(Exists(u"SOFTWARE\\Old")) << "a lasting key of the old store stayed";
  EXPECT_FALSE(Exists(u"SYSTEM\\Runtime")) << "a volatile key of the old store stayed";
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", key, KEY_READ));
  EXPECT_EQ(ERROR_SUCCESS, QueryValue(key, u"A").status);
  EXPECT_EQ(ERROR_SUCCESS, QueryValue(key, u"B").status);
}

TEST_F(RegistryReplaceTest, AnyErrorLeavesTheStoreAsItWas) {
  struct Row {
    std::string body, more;
    LSTATUS status;
    unsigned line;
  };
  const Row rows[] = {
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n\"A\"=dword:xyz\r\n", "", ERROR_BAD_FORMAT, 4},  // the file's own line
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n", "no header", ERROR_BAD_FORMAT, 1},            // the added keys' line
  };
  // The store is not reseeded between rows, so the second row also relies on the first having
  // changed nothing.
  for (const Row& row : rows) {
    const QelRegFileResult result = QelRegReplaceFromFile(WriteRegFile(m_dir, row.body), row.more);
    EXPECT_EQ(row.status, result.status) << result.message;
    EXPECT_EQ(row.line, result.line) << result.message;
    EXPECT_TRUE(Exists(u"SOFTWARE\\Old"));
    EXPECT_TRUE(Exists(u"SYSTEM\\Runtime"));
    EXPECT_FALSE(Exists(u"SOFTWARE\\New"));
  }
  const QelRegFileResult missing = QelRegReplaceFromFile((m_dir / "none.reg").string(), "");
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, missing.status);
  EXPECT_TRUE(Exists(u"SOFTWARE\\Old"));
}

TEST_F(RegistryReplaceTest, AMergeKeepsTheStoresOtherKeys) {
  const std::string file = WriteRegFile(m_dir, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n\"V\"=dword:00000005\r\n");
  const std::string more = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n";
  const QelRegFileResult result = QelRegMergeFromFile(file, more);
  ASSERT_TRUE(result) << result.message;
  EXPECT_EQ(2u, result.keys);
  EXPECT_TRUE(Exists(u"SYSTEM\\Runtime"));
  EXPECT_TRUE(Exists(u"SOFTWARE\\New"));
  ScopedKey old;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Old", old, KEY_READ));
  const ReadValue value = QueryValue(old, u"V");
  ASSERT_EQ(ERROR_SUCCESS, value.status);
  // The first byte of a little-endian DWORD is its lowest, so 5 here means the seeded 1 was
  // overwritten.
  EXPECT_EQ(5, value.data[0]) << "the file's value did not win";

  // The bad value comes after two valid sections, so Other would remain if keys were kept as they
  // are parsed.
  const QelRegFileResult failed = QelRegMergeFromFile(
      WriteRegFile(
          m_dir, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n\"A\"=dword:xyz\r\n"),
      "");
  EXPECT_EQ(ERROR_BAD_FORMAT, failed.status);
  EXPECT_FALSE(Exists(u"SOFTWARE\\Other")) << "a failed merge left its first key";
}

TEST_F(RegistryReplaceTest, AStoreOpenedForReadingOnlyIsNeitherWrittenNorCleanedUp) {
  QelRegistrySetBootIdForTesting("another boot");  // the volatile key is of an earlier boot now...
  QelRegistrySetReadOnly(true);
  EXPECT_FALSE(Exists(u"SYSTEM\\Runtime")) << "...and a read-only open no longer shows it...";
  QelRegistrySetBootIdForTesting(nullptr);
  EXPECT_TRUE(Exists(u"SYSTEM\\Runtime")) << "...but keeps it in the file";
  QelRegistrySetBootIdForTesting("another boot");
  ScopedKey created;
  EXPECT_EQ(ERROR_ACCESS_DENIED, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Written", created));
  std::string text;
  EXPECT_TRUE(QelRegExportText(text, "HKEY_LOCAL_MACHINE\\SOFTWARE"));

  // Nothing exists at this path, so a read-only open has to answer "not found" without creating a
  // file.
  const std::string missing = m_registry.Directory() + "/missing.db";
  setenv("QEL_REGISTRY", missing.c_str(), 1);
  EXPECT_FALSE(Exists(u"SOFTWARE"));
  EXPECT_FALSE(std::ifstream(missing).good()) << "a read-only open made the store";
  // The path goes back before the read-only flag is lifted, so the next writable open is of the
  // seeded store. The boot id is still the other one at that point, which is why Runtime stays
  // absent.
  setenv("QEL_REGISTRY", m_registry.Path().c_str(), 1);
  QelRegistrySetReadOnly(false);
  EXPECT_FALSE(Exists(u"SYSTEM\\Runtime")) << "a writable open cleans up again";
  QelRegistrySetBootIdForTesting(nullptr);
}

}  // namespace
