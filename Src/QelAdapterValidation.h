// The agent's judgement of one device node: is it a physical Ethernet adapter
// that the suite manages (by the rules of QelAdapterRules.h)?
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

#include "QelAdapterRules.h"

// Judges nodes one after another: what it read of one node is kept for the
// next, emptied, so that judging every node of a machine reuses its buffers.
class CEthernetAdapterTest {
 public:
  // True when the node passes every rule. Opens its own scope trace, reads the
  // node only as far as the rules need, and writes the line of the rule that
  // rejected it, if that rule has one.
  bool IsValidEthernetAdapter(DEVINST node);

 private:
  AdapterRules::Judgement m_judgement;
  AdapterRules::Readings m_readings;
};

// The test of one node, as CEthernetAdapterTest makes it.
bool IsValidEthernetAdapter(DEVINST node);
