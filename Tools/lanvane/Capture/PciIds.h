// Names of PCI vendors and devices from a pci.ids file (Debian's hwdata
// keeps one at /usr/share/misc/pci.ids). Without the file there are no names,
// and the capture says "PCI device VVVV:DDDD" instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

class PciIds {
 public:
  static constexpr size_t kMaxFileBytes = 64u << 20;  // the real file is about 1.4 MB

  // The file that is there: the given one, else hwdata's; empty when none is.
  static std::string Locate(const std::string& given);

  // Reads the vendor and device lines of the file; false, with the reason,
  // when it cannot be read. Lines that do not parse are skipped.
  bool Load(const std::string& path, std::string& error);
  // Names from text in the pci.ids format (for a file already read).
  void Parse(const std::string& text);

  std::optional<std::string> Vendor(uint16_t vendor) const;
  std::optional<std::string> Device(uint16_t vendor, uint16_t device) const;

 private:
  std::unordered_map<uint32_t, std::string> m_vendors;
  std::unordered_map<uint32_t, std::string> m_devices;  // vendor << 16 | device
};
