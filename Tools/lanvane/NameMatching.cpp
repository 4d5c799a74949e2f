/*
 * Brings names to one comparable form and matches globs on it. FoldName and MatchesGlob share the
 * same folding, so letter case and differently composed accents don't keep equal names apart.
 * Globs then run over whole code points rather than UTF-16 units, so "?" takes a character outside
 * the 16-bit range in one step.
 */
#include "NameMatching.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

namespace {

icu::UnicodeString Folded(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return icu::UnicodeString::fromUTF8(text).foldCase();
  // ICU calls do nothing once status holds an error, so the one check at the end covers both
  // normalizations.
  icu::UnicodeString folded = nfd->normalize(icu::UnicodeString::fromUTF8(text), status);
  folded.foldCase();
  folded = nfc->normalize(folded, status);
  return U_FAILURE(status) ? icu::UnicodeString::fromUTF8(text).foldCase() : folded;
}

std::vector<UChar32> CodePoints(const icu::UnicodeString& text) {
  std::vector<UChar32> points;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) points.push_back(text.char32At(i));
  return points;
}

// Glob matching with one point of return for the last "*": linear in practice,
// never exponential.
bool Match(const std::vector<UChar32>& glob, const std::vector<UChar32>& text) {
  size_t g = 0, t = 0, starGlob = std::string::npos, starText = 0;
  while (t < text.size()) {
    if (g < glob.size() && (glob[g] == '?' || (glob[g] != '*' && glob[g] == text[t]))) {
      ++g;
      ++t;
    } else if (g < glob.size() && glob[g] == '*') {
      starGlob = g++;
      starText = t;
    } else if (starGlob != std::string::npos) {
      // The last "*" takes one more character and matching restarts behind it: with "*b" on "abb",
      // the glob is used up at the first "b", so the star grows to "ab" and the second "b"
      // matches.
      g = starGlob + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

}  // namespace

std::string FoldName(const std::string& text) {
  std::string out;
  Folded(text).toUTF8String(out);
  return out;
}

bool MatchesGlob(const std::string& glob, const std::string& text) {
  return Match(CodePoints(Folded(glob)), CodePoints(Folded(text)));
}

bool IsGlob(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

std::string TrimBlanks(const std::string& text) {
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
  // Stepping by code point never splits a surrogate pair; for all-blank text begin reaches end and
  // the result is empty.
  int32_t begin = 0, end = wide.length();
  while (begin < end && u_isUWhiteSpace(wide.char32At(begin))) begin = wide.moveIndex32(begin, 1);
  while (end > begin && u_isUWhiteSpace(wide.char32At(wide.moveIndex32(end, -1)))) end = wide.moveIndex32(end, -1);
  std::string out;
  wide.tempSubStringBetween(begin, end).toUTF8String(out);
  return out;
}
