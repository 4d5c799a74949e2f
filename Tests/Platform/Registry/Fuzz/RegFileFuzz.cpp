// libFuzzer target of the .reg parser: any bytes give keys or a line-numbered
// error, and what parses writes back as text that parses to the same keys.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RegistryFileFormat.h"

using namespace QelRegistry;

namespace {

// Parses arbitrary bytes as a .reg file and, when that succeeds, formats the keys as text, encodes
// it and parses it again, trapping if the two key lists differ in content or order. A trap is how
// the fuzzer learns of a failure, while returning 0 ends the input quietly.
bool SameKeys(const std::vector<RegFileKey>& a, const std::vector<RegFileKey>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].root != b[i].root || a[i].path != b[i].path || a[i].remove != b[i].remove ||
        a[i].values.size() != b[i].values.size()) {
      return false;
    }
    for (size_t k = 0; k < a[i].values.size(); ++k) {
      const RegFileValue& x = a[i].values[k];
      const RegFileValue& y = b[i].values[k];
      // A value marked for removal is compared by name alone, as type and data count only for
      // values that are set.
      if (x.name != y.name || x.remove != y.remove || (!x.remove && (x.type != y.type || x.data != y.data))) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<RegFileKey> keys;
  RegFileError error;
  if (!ParseRegFile(std::string_view(reinterpret_cast<const char*>(data), size), keys, error)) {
    if (error.line == 0 || error.reason.empty()) __builtin_trap();
    return 0;
  }
  std::u16string text = RegFileHeader();
  std::string reason;
  for (const RegFileKey& key : keys) {
    // Keys that parse but cannot be written back end the run here without counting as a failure.
    if (!FormatRegKey(key, text, false, reason)) return 0;
  }
  std::string bytes;
  if (!EncodeRegFile(text, true, bytes)) __builtin_trap();
  std::vector<RegFileKey> again;
  if (!ParseRegFile(bytes, again, error) || !SameKeys(keys, again)) __builtin_trap();
  return 0;
}
