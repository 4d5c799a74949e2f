// The machine of a Linux host, read from its sysfs: every PCI function as a
// device node on its real path (root complexes, root ports and switches
// between a card and the root), every network interface as a network-class
// node with its driver key, as the sample machines are written.
#pragma once

#include <string>
#include <vector>

#include "MachineText.h"
#include "PciIds.h"
#include "SysfsTree.h"

struct MachineCapture {
  bool captured = false;  // false: the tree could not be read at all (see problems)
  std::vector<MachineNode> nodes;
  unsigned pciFunctions = 0, usbDevices = 0, interfaces = 0;
  std::vector<SysfsProblem> problems;  // what was left out, each with its path
  size_t problemCount = 0;             // problems.size() and those beyond the kept ones

  std::string RegText() const { return MachineRegText(nodes); }
};

// Reads the tree at root (the host's "/sys" or a fixture); never writes to it.
MachineCapture CaptureMachine(const std::string& root, const PciIds& names);
