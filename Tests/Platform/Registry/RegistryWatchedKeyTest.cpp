// The store's watched epoch for deep keys: a write below a watched path
// moves it however deep the key lies, also for keys whose rows keep no
// whole path, and a write elsewhere leaves it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RegistryNames.h"
#include "RegistryStore.h"

namespace {

using QelRegistry::KeyRecord;
using QelRegistry::RegistryStore;

constexpr QelRegistry::KeyId kMachine = 3;  // HKEY_LOCAL_MACHINE's root

class RegistryWatchedKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-watched-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    m_strDirectory = pattern;
    Reopen();
  }
  void TearDown() override {
    m_pStore.reset();
    std::filesystem::remove_all(m_strDirectory);
  }

  // A new connection, which knows nothing yet of which keys are watched.
  void Reopen() {
    m_pStore.reset();
    std::string message;
    ASSERT_EQ(ERROR_SUCCESS, RegistryStore::Open(m_strDirectory + "/store.db", "boot", false, m_pStore, message))
        << message;
  }

  // Creates the names one below the other from parent, in one transaction; the last key's record.
  KeyRecord Create(KeyRecord parent, const std::vector<std::u16string>& names) {
    EXPECT_EQ(ERROR_SUCCESS, m_pStore->BeginWrite());
    for (const std::u16string& name : names) {
      KeyRecord child;
      EXPECT_EQ(ERROR_SUCCESS, m_pStore->CreateChild(parent, name, false, u"", child));
      parent = child;
    }
    EXPECT_EQ(ERROR_SUCCESS, m_pStore->Commit());
    return parent;
  }

  // Whether writing a value of the key moves the epoch at once, inside the write.
  bool WriteMovesEpoch(KeyRecord key) {
    EXPECT_EQ(ERROR_SUCCESS, m_pStore->BeginWrite());
    const uint64_t before = m_pStore->WatchedEpoch();
    const BYTE data[4] = {1, 0, 0, 0};
    EXPECT_EQ(ERROR_SUCCESS, m_pStore->SetValue(key, u"V", REG_DWORD, data, sizeof data));
    const bool moved = m_pStore->WatchedEpoch() != before;
    EXPECT_EQ(ERROR_SUCCESS, m_pStore->Commit());
    return moved;
  }

  std::string m_strDirectory;
  std::unique_ptr<RegistryStore> m_pStore;
};

// The stored form of HKLM\path, as the watch takes it.
std::string WatchedPath(const std::vector<std::u16string>& names) {
  std::string path = QelRegistry::RootPath(kMachine);
  for (const std::u16string& name : names) QelRegistry::AppendPathName(name, path);
  return path;
}

TEST_F(RegistryWatchedKeyTest, WritesFarBelowAWatchedPathMoveTheEpoch) {
  const std::vector<std::u16string> watched = {u"SYSTEM", u"Enum"};
  const std::vector<std::u16string> chain(300, std::u16string(40, u'd'));  // past the whole paths after ~20 levels
  const KeyRecord root{kMachine, 0, false, 0};
  m_pStore->WatchSubtrees({WatchedPath(watched)});
  const KeyRecord enumKey = Create(root, watched);
  const KeyRecord deepWatched = Create(enumKey, chain);
  const KeyRecord deepOther = Create(Create(root, {u"SOFTWARE"}), chain);
  for (const bool fresh : {false, true}) {
    if (fresh) {  // the keys' rows alone tell where they lie
      Reopen();
      m_pStore->WatchSubtrees({WatchedPath(watched)});
    }
    EXPECT_TRUE(WriteMovesEpoch(deepWatched)) << (fresh ? "after reopening" : "by the connection that made it");
    EXPECT_FALSE(WriteMovesEpoch(deepOther)) << (fresh ? "after reopening" : "by the connection that made it");
  }
}

// An undone key's id comes again for the next key made: what was judged of
// the undone one must not stand for the new one.
TEST_F(RegistryWatchedKeyTest, AKeyUndoneLeavesNoJudgementForTheNextKeyOfItsId) {
  const std::vector<std::u16string> watched = {u"SYSTEM", u"Enum"};
  const std::vector<std::u16string> chain(30, std::u16string(40, u'd'));
  const KeyRecord root{kMachine, 0, false, 0};
  m_pStore->WatchSubtrees({WatchedPath(watched)});
  KeyRecord deepWatched = Create(Create(root, watched), chain);
  KeyRecord deepOther = Create(Create(root, {u"SOFTWARE"}), chain);
  KeyRecord undone, again;
  ASSERT_EQ(ERROR_SUCCESS, m_pStore->BeginWrite());
  ASSERT_EQ(ERROR_SUCCESS, m_pStore->CreateChild(deepOther, u"Undone", false, u"", undone));
  m_pStore->Rollback();
  ASSERT_EQ(ERROR_SUCCESS, m_pStore->BeginWrite());
  const uint64_t before = m_pStore->WatchedEpoch();
  ASSERT_EQ(ERROR_SUCCESS, m_pStore->CreateChild(deepWatched, u"Again", false, u"", again));
  ASSERT_EQ(undone.id, again.id) << "the store gives the undone key's id again";
  EXPECT_NE(before, m_pStore->WatchedEpoch()) << "a key made below a watched path";
  EXPECT_EQ(ERROR_SUCCESS, m_pStore->Commit());
}

TEST_F(RegistryWatchedKeyTest, AWatchedPathLongerThanAnyKeptWholeIsFollowedToo) {
  const KeyRecord root{kMachine, 0, false, 0};
  std::vector<std::u16string> names(60, std::u16string(30, u'w'));
  ASSERT_GT(WatchedPath(names).size(), QelRegistry::kMaxWholePathBytes);
  const KeyRecord parent = Create(root, std::vector<std::u16string>(names.begin(), names.end() - 1));
  const KeyRecord watchedKey = Create(parent, {names.back()});
  const KeyRecord below = Create(watchedKey, {u"Below"});
  const KeyRecord sibling = Create(parent, {u"Sibling"});
  Reopen();
  m_pStore->WatchSubtrees({WatchedPath(names)});
  EXPECT_TRUE(WriteMovesEpoch(below));
  EXPECT_TRUE(WriteMovesEpoch(watchedKey));
  EXPECT_FALSE(WriteMovesEpoch(sibling));
  EXPECT_FALSE(WriteMovesEpoch(parent));
}

}  // namespace
