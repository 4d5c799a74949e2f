// Name-based UUIDs (version 5, SHA-1): the same name always gives the same
// identifier, so a host captured twice keeps its adapters' identifiers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using Sha1Digest = std::array<uint8_t, 20>;

Sha1Digest Sha1(const std::string& bytes);

// The UUID of name in the capture's own namespace, as Windows writes a
// "NetCfgInstanceId": "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string NameUuid(const std::string& name);

// Eight upper-case hex digits from the name's digest: the parent part of a
// device instance identifier.
std::string NameHash8(const std::string& name);
