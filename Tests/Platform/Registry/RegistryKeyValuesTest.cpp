// What the cache keeps of one key's values: each found by its folded name and
// at its index with its name, type and bytes whole, whatever their lengths,
// and a key past what is kept marked incomplete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegistryCache.h"
#include "RegistryFold.h"

namespace {

using QelRegistry::FoldedKey;
using QelRegistry::KeyValues;
using QelRegistry::ValueView;

struct Value {
  std::u16string name;
  DWORD type;
  std::string data;
};

// Values of odd and even lengths, empty ones, and names beyond ASCII, in the order of their folded names.
const std::vector<Value> kValues = {
    {u"", REG_SZ, std::string("d\0\0\0", 4)},
    {u"a", REG_DWORD, std::string("\x01\x02\x03\x04", 4)},
    {u"B3", REG_BINARY, "xyz"},
    {u"c", REG_NONE, ""},
    {u"\u00e9t\u00e9", REG_BINARY, std::string(1000, '\x7f')},
    {u"\u4e2d", REG_MULTI_SZ, "q"},
};

KeyValues Filled(const std::vector<Value>& values) {
  KeyValues kept;
  for (const Value& value : values) EXPECT_TRUE(kept.Add(FoldedKey(value.name), value.name, value.type, value.data));
  kept.Compact();
  return kept;
}

void ExpectSame(const Value& expected, const ValueView& view) {
  EXPECT_EQ(expected.name, view.name);
  EXPECT_EQ(expected.type, view.type);
  EXPECT_EQ(expected.data, view.data);
}

TEST(RegistryKeyValues, FindsEachValueByItsFoldedNameAndAtItsIndex) {
  const KeyValues kept = Filled(kValues);
  ASSERT_TRUE(kept.Complete());
  for (size_t index = 0; index < kValues.size(); ++index) {
    ValueView view;
    ASSERT_TRUE(kept.At(index, view)) << index;
    ExpectSame(kValues[index], view);
    std::u16string upper = kValues[index].name;
    for (char16_t& unit : upper) unit = QelRegistry::FoldUnit(unit);
    ASSERT_TRUE(kept.Find(FoldedKey(upper), view)) << index;
    ExpectSame(kValues[index], view);
  }
  ValueView view;
  EXPECT_FALSE(kept.At(kValues.size(), view));
  for (const std::u16string missing : {u"0", u"AB", u"b", u"zz", u"\uffff"}) {
    EXPECT_FALSE(kept.Find(FoldedKey(missing), view)) << "a value that is not there";
  }
}

TEST(RegistryKeyValues, AKeyPastWhatIsKeptIsIncomplete) {
  KeyValues many;
  bool added = true;
  for (size_t i = 0; i <= KeyValues::kMaxValues && added; ++i) {
    const std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i / 26)) +
                                std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    added = many.Add(FoldedKey(name), name, REG_DWORD, "1234");
  }
  EXPECT_FALSE(added);
  EXPECT_FALSE(many.Complete());
  KeyValues large;
  EXPECT_FALSE(large.Add(FoldedKey(u"big"), u"big", REG_BINARY, std::string(KeyValues::kMaxBytes + 1, 'b')));
  EXPECT_FALSE(large.Complete());
  ValueView view;
  EXPECT_FALSE(large.Find(FoldedKey(u"big"), view));
}

}  // namespace
