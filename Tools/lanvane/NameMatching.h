// How people's words meet adapters' names: full Unicode case folding (so that
// "äther" finds "Äther" and "STRASSE" finds "Straße"), globs, and the blanks
// around a name.
#pragma once

#include <string>

// The UTF-8 text canonically decomposed, case-folded and composed again:
// two texts are the same name ignoring case exactly when their folds are equal.
std::string FoldName(const std::string& text);

// Whether text fits the glob: "*" any run of characters, "?" one character,
// anything else itself; both compared by their folds.
bool MatchesGlob(const std::string& glob, const std::string& text);
// Whether a reference is a glob rather than a plain name.
bool IsGlob(const std::string& text);

// The text without the Unicode white space at its two ends.
std::string TrimBlanks(const std::string& text);
