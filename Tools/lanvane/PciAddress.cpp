/*
 * Reads PCI locations from three notations into one PciLocation and writes the hexadecimal one
 * back. The two decimal readers use a regular expression for the shape and FromParts for the
 * ranges; the hexadecimal reader cuts the text at its colons and dot itself. Each reader yields
 * nothing unless the whole text fits, so a caller can try them in turn.
 */
#include "PciAddress.h"

#include <cstdio>
#include <regex>

#include "Digits.h"

namespace {

// The parts of a PCI location and the largest number each may hold.
constexpr unsigned long kMostPciSegment = 0xFFFF, kMostPciBus = 0xFF;
// A device number stops at 31 and a function at 7, so the decimal "0:32.0" has the right shape but
// is refused.
constexpr unsigned kMostPciDevice = 0x1F, kMostPciFunction = 0x7;

// The four parts, each in its range; the segment is 0 when it is left out.
std::optional<PciLocation> FromParts(const std::string& segment, const std::string& bus, const std::string& device,
                                     const std::string& function) {
  // A segment group that took no part in the match arrives as an empty string, which stands for
  // segment 0; the other parts always have digits.
  const std::optional<unsigned long> numbers[4] = {
      segment.empty() ? 0ul : ParseDecimalDigits(segment, kMostPciSegment), ParseDecimalDigits(bus, kMostPciBus),
      ParseDecimalDigits(device, kMostPciDevice), ParseDecimalDigits(function, kMostPciFunction)};
  for (const auto& number : numbers) {
    if (!number) return std::nullopt;
  }
  PciLocation location;
  location.segment = *numbers[0];
  location.bus = *numbers[1];
  location.device = *numbers[2];
  location.function = *numbers[3];
  return location;
}

}  // namespace

std::optional<PciLocation> ParseDecimalLocation(const std::string& text) {
  constexpr size_t kLongestLocation = 40;  // longer than any location: not one
  // The length is checked first, so the regular expression never runs on long input.
  if (text.size() > kLongestLocation) return std::nullopt;
  static const std::regex form(R"(^(?:([0-9]+):)?([0-9]+):([0-9]+)\.([0-9]+)$)");
  std::smatch match;
  if (!std::regex_match(text, match, form)) return std::nullopt;
  return FromParts(match[1].str(), match[2].str(), match[3].str(), match[4].str());
}

std::optional<PciLocation> ParseHexAddress(const std::string& text) {
  std::string rest = text;
  PciLocation location;
  // Two colons mean a domain comes first: "0000:82:00.2" gives segment 0 and leaves "82:00.2",
  // which is then read as bus 0x82 (130), device 0, function 2.
  if (std::count(text.begin(), text.end(), ':') == 2) {
    const std::optional<unsigned> domain = ParseHexDigits(rest.substr(0, rest.find(':')), 4, 4);
    if (!domain) return std::nullopt;
    location.segment = *domain;
    rest = rest.substr(rest.find(':') + 1);
  }
  const size_t colon = rest.find(':'), dot = rest.find('.');
  // The dot must follow the colon, or the length dot - colon - 1 below would wrap round to a huge
  // value.
  if (colon == std::string::npos || dot == std::string::npos || dot < colon) return std::nullopt;
  const std::optional<unsigned> bus = ParseHexDigits(rest.substr(0, colon), 2, 2);
  const std::optional<unsigned> device = ParseHexDigits(rest.substr(colon + 1, dot - colon - 1), 2, 2);
  const std::optional<unsigned> function = ParseHexDigits(rest.substr(dot + 1), 1, 1);
  // Two hexadecimal digits reach ff and one reaches f, so device and function need a range check;
  // the digit count already bounds bus and domain.
  if (!bus || !device || !function || *device > kMostPciDevice || *function > kMostPciFunction) return std::nullopt;
  location.bus = *bus;
  location.device = *device;
  location.function = *function;
  return location;
}

std::optional<PciLocation> ParseLocationText(const std::string& text) {
  constexpr size_t kLongestText = 80;  // longer than any location text: not one
  if (text.size() > kLongestText) return std::nullopt;
  static const std::regex form(R"(^(?:pci )?(?:segment ([0-9]+), )?bus ([0-9]+), device ([0-9]+), function ([0-9]+)$)",
                               std::regex::ECMAScript | std::regex::icase);
  std::smatch match;
  if (!std::regex_match(text, match, form)) return std::nullopt;
  return FromParts(match[1].str(), match[2].str(), match[3].str(), match[4].str());
}

std::string HexAddress(const PciLocation& location) {
  char text[32];
  // The largest location the readers accept, "ffff:ff:1f.7", takes 12 characters and the
  // terminator.
  std::snprintf(text, sizeof(text), "%04x:%02x:%02x.%x", location.segment, location.bus, location.device,
                location.function);
  return text;
}
