// What a command that only reads must leave as it found it: the store's file
// and its write-ahead log. Linux only.
#pragma once

#include <string>

// The sizes and digests of the store's file and of its write-ahead log (an
// empty log, which a reader may make where there was none, counts as none),
// short enough to print when two of them differ.
std::string QelStoreFiles(const std::string& storePath);
