// How the ports of a multi-port card are numbered: where a port sits, which
// ports are its siblings, their order and the number that follows from it.
//
// Header-only on purpose, as QelAdapterRules.h: the agent numbers the ports by
// these rules, and the lanvane tool explains a number by the same rules.
#pragma once

#include <windows.h>

#include <cwchar>
#include <vector>

#include "QelString.h"

// Where a node sits on its bus; all three are 0 until found.
struct DeviceLocation {
  WORD bus;
  WORD device;
  WORD function;
};

namespace PortRules {

// The "Port" of an adapter that was not numbered.
inline constexpr DWORD kInvalidPort = 0xFFFF;
// Ports are numbered only on cards with at least four ports of one kind.
inline constexpr size_t kMinSiblings = 3;
// The card of a port is the node two generations above it.
inline constexpr DWORD kCardGenerations = 2;

// Order of locations: by bus, then device, then function.
inline bool IsBefore(const DeviceLocation& a, const DeviceLocation& b) {
  if (a.bus != b.bus) return a.bus < b.bus;
  if (a.device != b.device) return a.device < b.device;
  return a.function < b.function;
}

// Reads bus, device and function from a location text by keyword ("PCI bus 3,
// device 0, function 1"): each keyword, in any letter case, is followed by its
// number (C notation: 0x1A hexadecimal, 010 octal). A keyword that is missing,
// or ends the text, leaves its number 0.
inline DeviceLocation ReadLocationText(CQelString text) {
  DeviceLocation location{0, 0, 0};
  struct Keyword {
    const WCHAR* name;
    WORD* target;
  };
  const Keyword keywords[] = {
      {TEXT("Bus"), &location.bus}, {TEXT("Device"), &location.device}, {TEXT("Function"), &location.function}};
  std::vector<CQelString> fields;
  text.Split(' ', fields);
  for (size_t i = 0; i < fields.size(); ++i) {
    for (const Keyword& keyword : keywords) {
      if (!fields[i].EqualsIgnoringCase(keyword.name)) continue;
      if (++i == fields.size()) return location;
      *keyword.target = static_cast<WORD>(wcstoul(fields[i].c_str(), nullptr, 0));
      break;
    }
  }
  return location;
}

// The port that a card gives an adapter: the count of its siblings located
// before it, or kInvalidPort when the card has too few siblings to number.
inline DWORD PortAmong(const DeviceLocation& own, const std::vector<DeviceLocation>& siblings) {
  if (siblings.size() < kMinSiblings) return kInvalidPort;
  DWORD before = 0;
  for (const DeviceLocation& sibling : siblings) {
    if (IsBefore(sibling, own)) ++before;
  }
  return before;
}

}  // namespace PortRules
