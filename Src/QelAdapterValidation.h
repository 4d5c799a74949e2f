// The agent's judgement of one device node: is it a physical Ethernet adapter
// that the suite manages (by the rules of QelAdapterRules.h)?
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

// True when the node passes every rule. Opens its own scope trace, reads the
// node only as far as the rules need, and writes the line of the rule that
// rejected it, if that rule has one.
bool IsValidEthernetAdapter(DEVINST node);
