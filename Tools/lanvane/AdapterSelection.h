// The adapters a user means: each reference on the command line resolved to
// adapters of the list, several at once.
#pragma once

#include <string>
#include <vector>

#include "AdapterFacts.h"
#include "ToolError.h"

// The adapters the references name, each once, in the order of the list.
// A reference is read as each of these forms:
//  - the adapter identifier;
//  - a PCI location: S:B:D.F or B:D.F as list shows it, DDDD:BB:DD.F or
//    BB:DD.F as lspci -D prints it, or "PCI bus B, device D, function F";
//  - the device instance id (as show prints it);
//  - the display name, ignoring case;
//  - a prefix of the identifier (the brace may be left out);
// and, when it names no adapter in any of them, as a glob ("*", "?") on the
// display name or the description. Only a glob may name several adapters.
// Fails with the candidates when a reference names none, or several where
// it must name one (also one in one form and another in another).
Failure ResolveAdapters(const std::vector<AdapterFacts>& adapters, const std::vector<std::string>& references,
                        std::vector<size_t>& indices);
// The one adapter a reference names.
Failure ResolveAdapter(const std::vector<AdapterFacts>& adapters, const std::string& reference, size_t& index);
// The adapters that a text names by identifier, identifier prefix or PCI
// location: a display name must not read as another adapter's reference.
std::vector<size_t> AdaptersNamedByIdentity(const std::vector<AdapterFacts>& adapters, const std::string& text);
