/*
 * Finds, reads and looks up a pci.ids name list. Locate picks a path, Load reads that file whole
 * into memory and hands it to Parse, and Parse fills the two maps that Vendor and Device search.
 * Before a load both lookups simply find nothing. Parse adds to what the maps hold and keeps the
 * first name of an id, so a second load does not replace names.
 */
#include "PciIds.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "SysfsTree.h"

namespace {

const char* const kHwdataPaths[] = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};

// Takes lower-case digits only, as pci.ids writes its ids; an upper-case digit or a text too short
// for four digits gives no value.
std::optional<uint16_t> Hex4(const std::string& text, size_t at) {
  if (text.size() < at + 4) return std::nullopt;
  unsigned value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<uint16_t>(value);
}

// The name after "xxxx  ": the id, two spaces, the name.
std::optional<std::string> NameAfter(const std::string& line, size_t idEnd) {
  // The three characters asked for are the two spaces and at least one of the name, so an id with
  // an empty name is refused.
  if (line.size() < idEnd + 3 || line.compare(idEnd, 2, "  ") != 0) return std::nullopt;
  return PrintableText(line.substr(idEnd + 2));
}

bool IsRegularFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::string PciIds::Locate(const std::string& given) {
  // A given path is returned unchecked, so that a mistyped one fails in Load instead of being
  // quietly replaced by a system file.
  if (!given.empty()) return given;
  for (const char* path : kHwdataPaths) {
    if (IsRegularFile(path)) return path;
  }
  return std::string();
}

bool PciIds::Load(const std::string& path, std::string& error) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "is not a readable file";
    return false;
  }
  // Checked before the buffer is allocated from the same size; a file of exactly the limit still
  // passes.
  if (static_cast<uintmax_t>(status.st_size) > kMaxFileBytes) {
    error = "is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::string text(static_cast<size_t>(status.st_size), '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad() || !file.is_open()) {
    error = "cannot be read";
    return false;
  }
  // A file that shrank after stat ends the read early without setting bad(), so the text is cut to
  // the bytes that arrived.
  text.resize(static_cast<size_t>(file.gcount()));
  Parse(text);
  return true;
}

void PciIds::Parse(const std::string& text) {
  std::istringstream lines(text);
  long vendor = -1;  // the vendor whose devices follow; -1 for none
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == 'C' && line.size() > 1 && line[1] == ' ') break;  // the device classes follow: no vendors
    if (line[0] != '\t') {
      const std::optional<uint16_t> id = Hex4(line, 0);
      const std::optional<std::string> name = id ? NameAfter(line, 4) : std::nullopt;
      // A vendor line that does not parse clears the current vendor; otherwise the devices below
      // it would be filed under the vendor before.
      vendor = name ? *id : -1;
      if (name) m_vendors.emplace(*id, *name);
    } else if (vendor >= 0 && line.size() > 1 && line[1] != '\t') {
      // With vendor 8086, the line "<tab>1533  Name" is stored under 0x80861533. Lines with two
      // tabs name subsystems and do not get here.
      const std::optional<uint16_t> device = Hex4(line, 1);
      const std::optional<std::string> name = device ? NameAfter(line, 5) : std::nullopt;
      if (name) m_devices.emplace(static_cast<uint32_t>(vendor) << 16 | *device, *name);
    }
  }
}

std::optional<std::string> PciIds::Vendor(uint16_t vendor) const {
  const auto found = m_vendors.find(vendor);
  if (found == m_vendors.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> PciIds::Device(uint16_t vendor, uint16_t device) const {
  const auto found = m_devices.find(static_cast<uint32_t>(vendor) << 16 | device);
  if (found == m_devices.end()) return std::nullopt;
  return found->second;
}
