// Case folding of registry names, unit by unit.
#include <gtest/gtest.h>

#include "RegistryFold.h"

namespace {

TEST(RegistryFold, MapsLettersToUpperCaseAndLeavesTheRest) {
  const struct {
    char16_t unit;
    char16_t folded;
  } rows[] = {
      {u'a', u'A'},            // ASCII
      {u'Z', u'Z'},            // already upper
      {u'1', u'1'},            // not a letter
      {u'\u00e9', u'\u00c9'},  // Latin-1
      {u'\u00ff', u'\u0178'},  // y with diaeresis leaves Latin-1
      {u'\u00df', u'\u00df'},  // sharp s has no one-unit upper case
      {u'\u00f7', u'\u00f7'},  // the division sign sits among the letters
      {u'\u0101', u'\u0100'},  // Latin Extended-A pairs
      {u'\u03c2', u'\u03a3'},  // final sigma
      {u'\u0451', u'\u0401'},  // Cyrillic io
      {u'\u0561', u'\u0531'},  // Armenian
      {u'\u1e01', u'\u1e00'},  // Latin Extended Additional
      {u'\uff5a', u'\uff3a'},  // fullwidth z
      {u'\xd801', u'\xd801'},  // a surrogate is itself
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.folded, QelRegistry::FoldUnit(row.unit)) << "unit " << static_cast<int>(row.unit);
  }
}

TEST(RegistryFold, FoldedKeysOrderByUpperCaseUnits) {
  EXPECT_EQ(QelRegistry::FoldedKey(u"Alpha"), QelRegistry::FoldedKey(u"aLPHA"));
  EXPECT_LT(QelRegistry::FoldedKey(u"AB"), QelRegistry::FoldedKey(u"A\u0100"));  // 0x42 before 0x100
  EXPECT_LT(QelRegistry::FoldedKey(u"a"), QelRegistry::FoldedKey(u"ab"));
}

}  // namespace
