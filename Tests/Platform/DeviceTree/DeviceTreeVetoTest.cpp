// Which open devices veto a removal or a polite disable: those held open and
// present in the subtree, however deep, and no others.
#include "DeviceTreeFixture.h"

namespace {

struct VetoCase {
  const char* name;
  std::vector<std::u16string> held;
  std::u16string target;
  const char16_t* holder;  // the node the veto names; null: no veto
};

class VetoTest : public DeviceTreeTest, public ::testing::WithParamInterface<VetoCase> {};

TEST_P(VetoTest, OnlyAPresentHeldNodeOfTheSubtreeVetoes) {
  const VetoCase& row = GetParam();
  for (const std::u16string& id : row.held) {
    ASSERT_EQ(QelDevTreeSetHeldOpen(id.c_str(), TRUE, PNP_VetoOutstandingOpen, nullptr),
              static_cast<CONFIGRET>(CR_SUCCESS));
  }
  const CONFIGRET expected = row.holder ? CR_REMOVE_VETOED : CR_SUCCESS;
  DEVINST target = Locate(row.target);
  EXPECT_EQ(CM_Disable_DevNode(target, CM_DISABLE_POLITE), expected);
  ASSERT_EQ(CM_Enable_DevNode(target, 0), static_cast<CONFIGRET>(CR_SUCCESS));

  PNP_VETO_TYPE vetoType = PNP_VetoTypeUnknown;
  WCHAR vetoName[MAX_PATH] = u"<unset>";
  EXPECT_EQ(CM_Query_And_Remove_SubTreeW(target, &vetoType, vetoName, MAX_PATH, CM_REMOVE_NO_RESTART), expected);
  EXPECT_EQ(std::u16string(vetoName), row.holder ? row.holder : u"");
  EXPECT_EQ(vetoType, row.holder ? PNP_VetoOutstandingOpen : PNP_VetoTypeUnknown);
}

INSTANTIATE_TEST_SUITE_P(Rows, VetoTest,
                         ::testing::Values(
                             // two levels below the node disabled
                             VetoCase{"HeldGrandchild", {kPort1}, kComplex, kPort1.c_str()},
                             VetoCase{"HeldSelf", {kBridge}, kBridge, kBridge.c_str()},
                             // of several held nodes, the one nearest the subtree's top is named
                             VetoCase{"NearestOfSeveral", {kPort1, kBridge}, kComplex, kBridge.c_str()},
                             VetoCase{"HeldSibling", {kPort0}, kPort1, nullptr},
                             VetoCase{"HeldParent", {kBridge}, kPort0, nullptr},
                             VetoCase{"HeldInAnotherBranch", {kLoopback}, kComplex, nullptr},
                             // held, but below a phantom, so not present
                             VetoCase{"HeldBelowAPhantom", {kPhantomChild}, kComplex, nullptr},
                             // held, but its parent is missing
                             VetoCase{"HeldOrphan", {kOrphan}, kLoopback, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTreeTest, HeldNodeBelowADisabledNodeDoesNotVetoItsAncestors) {
  ASSERT_EQ(QelDevTreeSetHeldOpen(kPort0.c_str(), TRUE, PNP_VetoDevice, u"Port 0"), static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(CM_Disable_DevNode(Locate(kBridge), CM_DISABLE_ABSOLUTE), static_cast<CONFIGRET>(CR_SUCCESS));
  // the port is not present while its bridge is disabled, so nothing holds the complex
  EXPECT_EQ(CM_Disable_DevNode(Locate(kComplex), CM_DISABLE_POLITE), static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(CM_Enable_DevNode(Locate(kComplex), 0), static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(CM_Enable_DevNode(Locate(kBridge), 0), static_cast<CONFIGRET>(CR_SUCCESS));
  PNP_VETO_TYPE vetoType = PNP_VetoTypeUnknown;
  WCHAR vetoName[MAX_PATH] = {};
  EXPECT_EQ(CM_Query_And_Remove_SubTreeW(Locate(kComplex), &vetoType, vetoName, MAX_PATH, 0),
            static_cast<CONFIGRET>(CR_REMOVE_VETOED));
  EXPECT_EQ(vetoType, PNP_VetoDevice);
  EXPECT_EQ(std::u16string(vetoName), u"Port 0");
}

TEST_F(DeviceTreeTest, HeldNodeInALoopOfParentsNeitherVetoesNorHangs) {
  ASSERT_EQ(QelDevTreeAddNode(u"ROOT\\LOOP\\A", nullptr, nullptr, 0, nullptr), static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(QelDevTreeAddNode(u"ROOT\\LOOP\\B", u"ROOT\\LOOP\\A", nullptr, 0, nullptr),
            static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(QelDevTreeSetHeldOpen(u"ROOT\\LOOP\\B", TRUE, PNP_VetoOutstandingOpen, nullptr),
            static_cast<CONFIGRET>(CR_SUCCESS));
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\LOOP\\A", 0, KEY_ALL_ACCESS, &key),
      ERROR_SUCCESS);
  const char16_t b[] = u"ROOT\\LOOP\\B";
  ASSERT_EQ(RegSetValueExW(key, u"Parent", 0, REG_SZ, reinterpret_cast<const BYTE*>(b), sizeof(b)), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(CM_Disable_DevNode(Locate(kLoopback), CM_DISABLE_POLITE), static_cast<CONFIGRET>(CR_SUCCESS));
}

}  // namespace
