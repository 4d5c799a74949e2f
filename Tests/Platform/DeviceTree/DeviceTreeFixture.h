// A small machine in a fresh store, and helpers to read the tree back.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>
#include <gtest/gtest.h>
#include <qel_devtree_setup.h>

#include <string>
#include <vector>

#include "QelMachineBuilder.h"
#include "QelTempRegistry.h"

// root
// ├─ ACPI\PNP0A08\0             root complex, BusNumber 0
// │  ├─ kBridge                 PCI bridge, BusNumber 0
// │  │  ├─ kPort0               adapter, driver key ...\0000
// │  │  └─ kPort1               adapter, driver key ...\0001
// │  └─ kPhantom                "Phantom" = 1
// │     └─ kPhantomChild        present itself, but below a phantom
// ├─ kLoopback                  root-enumerated
// └─ (kOrphan names a parent that does not exist)
inline const std::u16string kComplex = u"ACPI\\PNP0A08\\0";
inline const std::u16string kBridge = u"PCI\\VEN_7E1A&DEV_3A03&SUBSYS_00000000&REV_01\\3&2F5D8A1&0&08";
inline const std::u16string kPort0 = u"PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01\\4&1C0FFEE&0&00";
inline const std::u16string kPort1 = u"PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01\\4&1C0FFEE&0&01";
inline const std::u16string kPhantom = u"USB\\VID_2E1A&PID_0E10\\000001";
inline const std::u16string kPhantomChild = u"USB\\VID_2E1A&PID_0E10&MI_00\\6&1&0&0000";
inline const std::u16string kLoopback = u"ROOT\\NET\\0000";
inline const std::u16string kOrphan = u"PCI\\VEN_1C5E&DEV_0001\\9";
inline const std::u16string kRoot = u"HTREE\\ROOT\\0";

class DeviceTreeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { QelDevTreeClearFaults(); }

  // The handle of a node; fails the test when it cannot be located.
  DEVINST Locate(const std::u16string& id, ULONG flags = 0);
  std::vector<std::u16string> PresentIds();
  std::u16string IdOf(DEVINST node);
  CONFIGRET Status(DEVINST node, ULONG& status, ULONG& problem);
  std::u16string StringProperty(DEVINST node, ULONG code);
  bool KeyExists(const std::u16string& path);

  QelTempRegistry m_Registry;
};

// The strings of a zero-terminated list that ends with an empty string.
std::vector<std::u16string> SplitList(const WCHAR* list);
