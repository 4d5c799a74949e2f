/*
 * Reads both files whole and joins their sizes and std::hash values; an unopenable file reads as
 * empty, and digests are comparable only within one run.
 */
#include "QelStoreFiles.h"

#include <fstream>
#include <functional>
#include <iterator>

namespace {

std::string Bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

std::string QelStoreFiles(const std::string& storePath) {
  std::string digest;
  for (const std::string& bytes : {Bytes(storePath), Bytes(storePath + "-wal")}) {
    digest += std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>()(bytes)) + "; ";
  }
  return digest;
}
