// The ways a PCI location is written: "S:B:D.F" or "B:D.F" in decimal as
// list shows it, "DDDD:BB:DD.F" or "BB:DD.F" in hexadecimal as lspci -D
// prints it, and the device manager's "PCI bus B, device D, function F".
#pragma once

#include <optional>
#include <string>

#include "AdapterFacts.h"

// Decimal "S:B:D.F" or "B:D.F"; the segment is 0 when left out.
std::optional<PciLocation> ParseDecimalLocation(const std::string& text);
// lspci's form: exactly four hexadecimal digits of domain (optional), two of
// bus, two of device (at most 1f) and one of function (0 to 7).
std::optional<PciLocation> ParseHexAddress(const std::string& text);
// "PCI bus 130, device 0, function 2", letter case aside; "PCI " and a
// leading "segment S, " may be given or left out.
std::optional<PciLocation> ParseLocationText(const std::string& text);
// lspci's form of a location: "0000:82:00.2".
std::string HexAddress(const PciLocation& location);
