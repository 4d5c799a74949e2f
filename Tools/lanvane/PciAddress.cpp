#include "PciAddress.h"

#include <cstdio>
#include <regex>

namespace {

// The agent keeps each number of a location in 16 bits.
constexpr unsigned long kMostLocationNumber = 0xFFFF;
constexpr unsigned kMostPciDevice = 0x1F, kMostPciFunction = 0x7;

// Exactly width hexadecimal digits; their value.
std::optional<unsigned> HexField(const std::string& text, size_t width) {
  if (text.size() != width) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

std::optional<unsigned long> DecimalField(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > kMostLocationNumber) return std::nullopt;
  return value;
}

}  // namespace

std::optional<PciLocation> ParseDecimalLocation(const std::string& text) {
  unsigned numbers[4] = {0, 0, 0, 0};
  int consumed = 0;
  PciLocation location;
  if (std::sscanf(text.c_str(), "%u:%u:%u.%u%n", &numbers[0], &numbers[1], &numbers[2], &numbers[3], &consumed) == 4 &&
      static_cast<size_t>(consumed) == text.size()) {
    location.segment = numbers[0];
    location.bus = numbers[1];
    location.device = numbers[2];
    location.function = numbers[3];
    return location;
  }
  consumed = 0;
  if (std::sscanf(text.c_str(), "%u:%u.%u%n", &numbers[1], &numbers[2], &numbers[3], &consumed) == 3 &&
      static_cast<size_t>(consumed) == text.size()) {
    location.bus = numbers[1];
    location.device = numbers[2];
    location.function = numbers[3];
    return location;
  }
  return std::nullopt;
}

std::optional<PciLocation> ParseHexAddress(const std::string& text) {
  std::string rest = text;
  PciLocation location;
  if (std::count(text.begin(), text.end(), ':') == 2) {
    const std::optional<unsigned> domain = HexField(rest.substr(0, rest.find(':')), 4);
    if (!domain) return std::nullopt;
    location.segment = *domain;
    rest = rest.substr(rest.find(':') + 1);
  }
  const size_t colon = rest.find(':'), dot = rest.find('.');
  if (colon == std::string::npos || dot == std::string::npos || dot < colon) return std::nullopt;
  const std::optional<unsigned> bus = HexField(rest.substr(0, colon), 2);
  const std::optional<unsigned> device = HexField(rest.substr(colon + 1, dot - colon - 1), 2);
  const std::optional<unsigned> function = HexField(rest.substr(dot + 1), 1);
  if (!bus || !device || !function || *device > kMostPciDevice || *function > kMostPciFunction) return std::nullopt;
  location.bus = *bus;
  location.device = *device;
  location.function = *function;
  return location;
}

std::optional<PciLocation> ParseLocationText(const std::string& text) {
  constexpr size_t kLongestText = 80;  // longer than any location text: not one
  if (text.size() > kLongestText) return std::nullopt;
  static const std::regex form(R"(^(?:pci )?(?:segment (\d+), )?bus (\d+), device (\d+), function (\d+)$)",
                               std::regex::ECMAScript | std::regex::icase);
  std::smatch match;
  if (!std::regex_match(text, match, form)) return std::nullopt;
  std::optional<unsigned long> numbers[4];
  numbers[0] = match[1].matched ? DecimalField(match[1].str()) : 0ul;
  for (size_t i = 1; i < 4; ++i) numbers[i] = DecimalField(match[i + 1].str());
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

std::string HexAddress(const PciLocation& location) {
  char text[32];
  std::snprintf(text, sizeof(text), "%04x:%02x:%02x.%x", location.segment, location.bus, location.device,
                location.function);
  return text;
}
