// Status, enabling and disabling, removal and set-up, vetoes and uninstalling.
#include <qel_regfile.h>
#include <qel_registry.h>

#include "DeviceTreeFixture.h"
#include "QelStoreFiles.h"

namespace {

// Both masks are compared whole, so any extra or missing bit fails a test. Neither holds
// DN_ROOT_ENUMERATED, which has to be added for a node such as kLoopback.
const ULONG kStarted = DN_DRIVER_LOADED | DN_STARTED | DN_DISABLEABLE;
const ULONG kProblem = DN_HAS_PROBLEM | DN_DISABLEABLE;

TEST_F(DeviceTreeTest, StatusOfStartedAndProblemNodes) {
  // The nonzero start value shows that the call writes a 0 for a node without a problem, and does
  // not just leave the variable alone.
  ULONG status = 0, problem = 0xDEADBEEF;
  ASSERT_EQ(Status(Locate(kPort0), status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(status, kStarted);
  EXPECT_EQ(problem, 0u);
  ASSERT_EQ(Status(Locate(kLoopback), status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(status, kStarted | DN_ROOT_ENUMERATED);
  // For the root only two bits are tested: it is started and has no problem. Its other bits are
  // left open here.
  ASSERT_EQ(Status(Locate(kRoot), status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(status & (DN_STARTED | DN_HAS_PROBLEM), static_cast<ULONG>(DN_STARTED));

  // A problem takes away both DN_DRIVER_LOADED and DN_STARTED and puts DN_HAS_PROBLEM in their
  // place. The node stays present, so an ordinary Locate still finds it.
  ASSERT_EQ(QelDevTreeSetProblem(kPort1.c_str(), CM_PROB_FAILED_START), static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(Status(Locate(kPort1), status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(status, kProblem);
  EXPECT_EQ(problem, static_cast<ULONG>(CM_PROB_FAILED_START));

  // a phantom's handle exists, but the node is not there
  status = problem = 0xDEADBEEF;
  EXPECT_EQ(Status(Locate(kPhantom, CM_LOCATE_DEVNODE_PHANTOM), status, problem),
            static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  // The failed call must leave the caller's status as it was.
  EXPECT_EQ(status, 0xDEADBEEFu);
  // The status pointer is required, and flags must be 0 even when the handle is good.
  EXPECT_EQ(CM_Get_DevNode_Status(nullptr, &problem, Locate(kPort0), 0), static_cast<CONFIGRET>(CR_INVALID_POINTER));
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, Locate(kPort0), 1), static_cast<CONFIGRET>(CR_INVALID_FLAG));
}

// The children have no problem of their own, yet they cannot be located while the bridge above
// them has one. Problem code 0 clears the mark, and they come back without being set up one by
// one.
TEST_F(DeviceTreeTest, ProblemOfABridgeTakesItsChildrenAway) {
  ASSERT_EQ(QelDevTreeSetProblem(kBridge.c_str(), CM_PROB_FAILED_START), static_cast<CONFIGRET>(CR_SUCCESS));
  DEVINST node = 0;
  // CM_Locate_DevNodeW takes a pointer to non-const text, so the identifier is copied into a
  // string of the test's own.
  std::u16string port = kPort0;
  EXPECT_EQ(CM_Locate_DevNodeW(&node, port.data(), 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  ASSERT_EQ(QelDevTreeSetProblem(kBridge.c_str(), 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(CM_Locate_DevNodeW(&node, port.data(), 0), static_cast<CONFIGRET>(CR_SUCCESS));
}

TEST_F(DeviceTreeTest, MarksOfSeveralNodesAreEachKeptUntilTheirOwnIsCleared) {
  // Both handles are taken while the nodes are present, because port1 is still queried after its
  // removal.
  DEVINST port0 = Locate(kPort0), port1 = Locate(kPort1);
  // the same problem twice, then a removal elsewhere: clearing the problem once clears it
  ASSERT_EQ(QelDevTreeSetProblem(kPort0.c_str(), CM_PROB_FAILED_START), static_cast<CONFIGRET>(CR_SUCCESS));
  // If the repeated problem were kept as a second entry, the single clear below would leave one
  // behind and port0 would still report it.
  ASSERT_EQ(QelDevTreeSetProblem(kPort0.c_str(), CM_PROB_FAILED_START), static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(CM_Query_And_Remove_SubTreeW(port1, nullptr, nullptr, 0, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(QelDevTreeSetProblem(kPort0.c_str(), 0), static_cast<CONFIGRET>(CR_SUCCESS));
  ULONG status = 0, problem = 0;
  ASSERT_EQ(Status(port0, status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(problem, 0u);
  EXPECT_EQ(Status(port1, status, problem), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));  // still removed
  // an uninstalled node's mark goes with it, and the others stay
  ASSERT_EQ(QelDevTreeSetProblem(kLoopback.c_str(), CM_PROB_FAILED_START), static_cast<CONFIGRET>(CR_SUCCESS));
  // Dropping the mark of kLoopback must not disturb the removal mark of port1, which is checked
  // next.
  ASSERT_EQ(CM_Uninstall_DevNode(Locate(kLoopback), 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(Status(port1, status, problem), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  // Set-up of port1 itself is what ends its removal. It returns without a problem, so nothing of
  // the marks made on other nodes has reached it.
  ASSERT_EQ(CM_Setup_DevNode(port1, CM_SETUP_DEVNODE_READY), static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(Status(port1, status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(problem, 0u);
}

// A disable is kept as a bit in the node's own Enum key, unlike a removal, which is run-time
// state. That is why it has to outlast both the reset and the new boot identifier below.
TEST_F(DeviceTreeTest, DisableIsRecordedInConfigFlagsAndSurvivesAReopenedStore) {
  DEVINST port = Locate(kPort0);
  ASSERT_EQ(CM_Disable_DevNode(port, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  ULONG status = 0, problem = 0;
  ASSERT_EQ(Status(port, status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(status, kProblem);
  EXPECT_EQ(problem, static_cast<ULONG>(CM_PROB_DISABLED));

  QelRegistryReset();
  QelRegistrySetBootIdForTesting("the next boot");  // run-time state is gone, the machine stays
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, (u"SYSTEM\\CurrentControlSet\\Enum\\" + kPort0).c_str(), 0, KEY_READ, &key),
      ERROR_SUCCESS);
  // The size goes in as the capacity of the buffer. The flags start at 0, so a read that stores
  // nothing cannot pass the bit test below.
  DWORD flags = 0, size = sizeof(flags), type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"ConfigFlags", nullptr, &type, reinterpret_cast<BYTE*>(&flags), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Only the disabled bit is tested, so other configuration flags may be set beside it.
  EXPECT_EQ(flags & CONFIGFLAG_DISABLED, static_cast<DWORD>(CONFIGFLAG_DISABLED));
  // The node is located afresh after the new boot, then found still disabled without another call
  // to disable it.
  port = Locate(kPort0);
  ASSERT_EQ(Status(port, status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(problem, static_cast<ULONG>(CM_PROB_DISABLED));

  // Enabling has to undo the stored flag as well as the problem, since the status is expected to
  // be exactly that of a started node again.
  ASSERT_EQ(CM_Enable_DevNode(port, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(Status(port, status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(status, kStarted);
  EXPECT_EQ(problem, 0u);
  QelRegistrySetBootIdForTesting(nullptr);
}

// A disabled bridge differs from a removed one: it is still listed itself, and only the nodes
// below it disappear. Enabling the bridge alone brings them back.
TEST_F(DeviceTreeTest, DisabledBridgeStopsItsChildrenUntilEnabled) {
  DEVINST bridge = Locate(kBridge);
  ASSERT_EQ(CM_Disable_DevNode(bridge, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  std::vector<std::u16string> ids = PresentIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kBridge), 1);  // present, with its problem
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kPort0), 0);
  ASSERT_EQ(CM_Enable_DevNode(bridge, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  ids = PresentIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kPort0), 1);
  EXPECT_EQ(CM_Disable_DevNode(Locate(kRoot), 0), static_cast<CONFIGRET>(CR_NOT_DISABLEABLE));
  // The flag is refused although the bridge is already enabled, so the arguments are checked even
  // when there is nothing to do.
  EXPECT_EQ(CM_Enable_DevNode(bridge, 1), static_cast<CONFIGRET>(CR_INVALID_FLAG));
}

// Follows one subtree through removal and set-up. Handles taken at the start are used throughout,
// as a caller would do that keeps a DEVINST while its device is stopped.
TEST_F(DeviceTreeTest, RemovedSubtreeStaysStoppedUntilSetUpWithTheSameHandle) {
  DEVINST bridge = Locate(kBridge);
  DEVINST port = Locate(kPort1);
  // Both veto outputs may be null when the caller does not want to know who objected.
  ASSERT_EQ(CM_Query_And_Remove_SubTreeW(bridge, nullptr, nullptr, 0, CM_REMOVE_NO_RESTART),
            static_cast<CONFIGRET>(CR_SUCCESS));
  std::vector<std::u16string> ids = PresentIds();
  for (const std::u16string& gone : {kBridge, kPort0, kPort1}) EXPECT_EQ(std::count(ids.begin(), ids.end(), gone), 0);
  ULONG status = 0, problem = 0;
  EXPECT_EQ(Status(port, status, problem), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  // Removing a node that is already removed is an error, not a success with no effect.
  EXPECT_EQ(CM_Query_And_Remove_SubTreeW(bridge, nullptr, nullptr, 0, CM_REMOVE_NO_RESTART),
            static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  // a child cannot start while its parent is removed
  EXPECT_EQ(CM_Setup_DevNode(port, CM_SETUP_DEVNODE_READY), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));

  // One set-up of the bridge is enough. The port was stopped only because its parent was, so it
  // reads as started with no set-up of its own.
  ASSERT_EQ(CM_Setup_DevNode(bridge, CM_SETUP_DEVNODE_READY), static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(Status(port, status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(status, kStarted);
  // Locating the port again gives the same number, so handles stay valid across removal and
  // set-up.
  EXPECT_EQ(Locate(kPort1), port);
  EXPECT_EQ(CM_Setup_DevNode(port, CM_SETUP_DEVNODE_READY), static_cast<CONFIGRET>(CR_SUCCESS));  // already running
}

TEST_F(DeviceTreeTest, RemovalIsForgottenAtTheNextBoot) {
  ASSERT_EQ(CM_Query_And_Remove_SubTreeW(Locate(kPort0), nullptr, nullptr, 0, CM_REMOVE_NO_RESTART),
            static_cast<CONFIGRET>(CR_SUCCESS));
  // Only the boot identifier changes here, with no registry reset, so the new identifier alone
  // must make the earlier removal count for nothing.
  QelRegistrySetBootIdForTesting("the next boot");
  std::vector<std::u16string> ids = PresentIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kPort0), 1);
  QelRegistrySetBootIdForTesting(nullptr);
}

// Until a change needs the run-time state, every node has its defaults and
// every call reads alone: the store's files stay as they were. The first
// change makes the state, and the handles given before stay.
TEST_F(DeviceTreeTest, ReadingTheTreeWritesNothingUntilAChangeMakesItsRunTimeState) {
  // Each of the two snapshots of the store's files is taken right after a reset, so that they
  // compare the store in the same condition.
  QelRegistryReset();
  const std::string before = QelStoreFiles(m_Registry.Path());
  // These handles are given out before any run-time state exists. They are compared again at the
  // end, after a change has created it.
  const DEVINST port0 = Locate(kPort0), port1 = Locate(kPort1), bridge = Locate(kBridge);
  ULONG status = 0, problem = 0;
  ASSERT_EQ(Status(port1, status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(status, kStarted);
  DEVINST found = 0;
  ASSERT_EQ(CM_Get_Parent(&found, port0, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(found, bridge);
  // Children come in a fixed order: the first child of the bridge is kPort0 and its next sibling
  // is kPort1. The sibling call may use one variable for input and output, because the handle goes
  // in by value.
  ASSERT_EQ(CM_Get_Child(&found, bridge, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(IdOf(found), kPort0);
  ASSERT_EQ(CM_Get_Sibling(&found, found, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(found, port1);
  EXPECT_EQ(StringProperty(port0, CM_DRP_DEVICEDESC), QelAdapterTemplate().description);
  EXPECT_EQ(Status(Locate(kPhantom, CM_LOCATE_DEVNODE_PHANTOM), status, problem),
            static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  // The six are the root, the complex, the bridge, its two ports and the loopback node. The
  // phantom is not counted.
  EXPECT_EQ(PresentIds().size(), 6u);
  // A refused removal changes nothing, so it must not create the run-time state either.
  EXPECT_EQ(CM_Query_And_Remove_SubTreeW(Locate(kRoot), nullptr, nullptr, 0, 0),
            static_cast<CONFIGRET>(CR_REMOVE_VETOED));
  EXPECT_FALSE(KeyExists(u"SYSTEM\\QelDeviceTree"));
  QelRegistryReset();
  EXPECT_EQ(before, QelStoreFiles(m_Registry.Path())) << "reading the tree wrote into the store";

  // This is the first call that has something to record, and the Removed key must appear with it.
  ASSERT_EQ(CM_Query_And_Remove_SubTreeW(port1, nullptr, nullptr, 0, CM_REMOVE_NO_RESTART),
            static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_TRUE(KeyExists(u"SYSTEM\\QelDeviceTree\\Removed"));
  EXPECT_EQ(Status(port1, status, problem), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  // After another reset the handles must still match, so creating the state may not renumber nodes
  // that were already handed out. Even the handle of the removed port1 keeps naming its
  // identifier.
  QelRegistryReset();
  EXPECT_EQ(Locate(kPort0), port0);
  EXPECT_EQ(Locate(kBridge), bridge);
  EXPECT_EQ(IdOf(port1), kPort1);
}

// Makes one change of each kind, a removal on kPort0 and a disable on kPort1, then carries the
// exported text to another registry. Only the disable may travel with it.
TEST_F(DeviceTreeTest, RunTimeStateIsNotPartOfTheMachineFile) {
  ASSERT_EQ(CM_Query_And_Remove_SubTreeW(Locate(kPort0), nullptr, nullptr, 0, CM_REMOVE_NO_RESTART),
            static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(CM_Disable_DevNode(Locate(kPort1), 0), static_cast<CONFIGRET>(CR_SUCCESS));
  std::string machine;
  ASSERT_TRUE(QelRegExportText(machine, "", QelRegEncoding::Utf8));
  EXPECT_EQ(machine.find("QelDeviceTree"), std::string::npos);

  // The import goes into a new temporary registry, so what is seen below comes from the exported
  // text and not from state left in the first one.
  QelTempRegistry fresh;
  ASSERT_TRUE(QelRegImportText(machine));
  std::vector<std::u16string> ids = PresentIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kPort0), 1);  // the removal stayed behind
  ULONG status = 0, problem = 0;
  ASSERT_EQ(Status(Locate(kPort1), status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(problem, static_cast<ULONG>(CM_PROB_DISABLED));  // the disable went with the machine
}

TEST_F(DeviceTreeTest, HeldOpenNodeVetoesRemovalOfItsSubtree) {
  // With null as the last argument, the veto reports the node's own identifier as its name.
  ASSERT_EQ(QelDevTreeSetHeldOpen(kPort1.c_str(), TRUE, PNP_VetoOutstandingOpen, nullptr),
            static_cast<CONFIGRET>(CR_SUCCESS));
  PNP_VETO_TYPE vetoType = PNP_VetoTypeUnknown;
  WCHAR vetoName[MAX_PATH];
  // The bridge is the target, but the veto names the port below it, because that is the node held
  // open.
  EXPECT_EQ(CM_Query_And_Remove_SubTreeW(Locate(kBridge), &vetoType, vetoName, MAX_PATH, CM_REMOVE_NO_RESTART),
            static_cast<CONFIGRET>(CR_REMOVE_VETOED));
  EXPECT_EQ(vetoType, PNP_VetoOutstandingOpen);
  EXPECT_EQ(std::u16string(vetoName), kPort1);
  // the name is cut to the buffer, terminator included
  WCHAR shortName[6];
  // The identifier starts with PCI\VEN, so five characters and the terminator fill the six places.
  // A cut name is no error of its own: the result is still the veto.
  EXPECT_EQ(CM_Query_And_Remove_SubTreeW(Locate(kPort1), nullptr, shortName, 6, 0),
            static_cast<CONFIGRET>(CR_REMOVE_VETOED));
  EXPECT_EQ(std::u16string(shortName), u"PCI\\V");
  // A name buffer with length 0 is refused as a bad argument, before the hold on kPort1 gets to
  // matter.
  EXPECT_EQ(CM_Query_And_Remove_SubTreeW(Locate(kPort1), nullptr, shortName, 0, 0),
            static_cast<CONFIGRET>(CR_INVALID_POINTER));
  // nothing was removed, and a node outside the subtree is not held
  EXPECT_EQ(PresentIds().size(), 6u);
  // vetoType still holds PNP_VetoOutstandingOpen from the first removal attempt, so the check
  // below shows that a successful removal resets it.
  EXPECT_EQ(CM_Query_And_Remove_SubTreeW(Locate(kPort0), &vetoType, vetoName, MAX_PATH, 0),
            static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(vetoType, PNP_VetoTypeUnknown);

  // a polite disable and an uninstall meet the same veto; an absolute disable does not
  EXPECT_EQ(CM_Disable_DevNode(Locate(kBridge), CM_DISABLE_POLITE), static_cast<CONFIGRET>(CR_REMOVE_VETOED));
  EXPECT_EQ(CM_Uninstall_DevNode(Locate(kBridge), 0), static_cast<CONFIGRET>(CR_REMOVE_VETOED));
  // This must come after the two refused calls, since it stops the bridge and its held port while
  // the hold is still set.
  EXPECT_EQ(CM_Disable_DevNode(Locate(kBridge), CM_DISABLE_ABSOLUTE), static_cast<CONFIGRET>(CR_SUCCESS));

  // The hold has to be released before the bridge is enabled and removed. Once enabled, the bridge
  // has kPort1 present below it again, and a remaining hold would veto the removal.
  ASSERT_EQ(QelDevTreeSetHeldOpen(kPort1.c_str(), FALSE, PNP_VetoTypeUnknown, nullptr),
            static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(CM_Enable_DevNode(Locate(kBridge), 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(CM_Query_And_Remove_SubTreeW(Locate(kBridge), nullptr, nullptr, 0, 0), static_cast<CONFIGRET>(CR_SUCCESS));
}

// The two calls refuse the root differently: removal reports a veto with its own veto type, while
// uninstalling treats the root as an invalid node.
TEST_F(DeviceTreeTest, RootCannotBeRemoved) {
  PNP_VETO_TYPE vetoType = PNP_VetoTypeUnknown;
  EXPECT_EQ(CM_Query_And_Remove_SubTreeW(Locate(kRoot), &vetoType, nullptr, 0, 0),
            static_cast<CONFIGRET>(CR_REMOVE_VETOED));
  EXPECT_EQ(vetoType, PNP_VetoIllegalDeviceRequest);
  EXPECT_EQ(CM_Uninstall_DevNode(Locate(kRoot), 0), static_cast<CONFIGRET>(CR_INVALID_DEVNODE));
}

TEST_F(DeviceTreeTest, UninstallDeletesTheSubtreeAndItsDriverKeysAndLeavesStaleHandles) {
  DEVINST bridge = Locate(kBridge);
  DEVINST port = Locate(kPort0);
  const std::u16string driverKey =
      u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\0000";
  // The key is checked beforehand, so that its absence after the uninstall means it was deleted.
  ASSERT_TRUE(KeyExists(driverKey));
  ASSERT_EQ(CM_Uninstall_DevNode(bridge, 0), static_cast<CONFIGRET>(CR_SUCCESS));

  for (const std::u16string& gone : {kBridge, kPort0, kPort1}) {
    EXPECT_FALSE(KeyExists(u"SYSTEM\\CurrentControlSet\\Enum\\" + gone)) << QelU8(gone);
  }
  // the emptied device key goes too, the enumerator stays while it holds others
  EXPECT_FALSE(KeyExists(u"SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01"));
  EXPECT_TRUE(KeyExists(u"SYSTEM\\CurrentControlSet\\Enum\\PCI"));
  EXPECT_FALSE(KeyExists(driverKey));
  // Uninstalling works downwards only, so the bridge's parent keeps its key.
  EXPECT_TRUE(KeyExists(u"SYSTEM\\CurrentControlSet\\Enum\\" + kComplex));

  ULONG status = 0, problem = 0;
  // From here on the old handle of a deleted child is tried with one call after another. Each must
  // report the node as missing and none may revive it.
  EXPECT_EQ(Status(port, status, problem), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  DEVINST found = 0;
  EXPECT_EQ(CM_Get_Parent(&found, port, 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  EXPECT_EQ(CM_Uninstall_DevNode(port, 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  EXPECT_EQ(CM_Enable_DevNode(port, 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  EXPECT_EQ(StringProperty(port, CM_DRP_DEVICEDESC), u"<none>");
  EXPECT_EQ(IdOf(port), kPort0);  // a handle keeps naming its identifier
  std::u16string id = kPort0;
  // Even the phantom flag does not find the node. It differs in this from kPhantom, which that
  // flag does locate.
  EXPECT_EQ(CM_Locate_DevNodeW(&found, id.data(), CM_LOCATE_DEVNODE_PHANTOM),
            static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  // Of the six nodes present before, the bridge and its two ports are gone.
  EXPECT_EQ(PresentIds().size(), 3u);
}

TEST_F(DeviceTreeTest, HandleOfAnUninstalledNodeIsNeverGivenToAnother) {
  DEVINST old = Locate(kLoopback);
  ASSERT_EQ(CM_Uninstall_DevNode(old, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  DEVINST added = 0;
  // The new node is added right after the uninstall, when a freed number would be easiest to hand
  // out again. An old handle kept by a caller would then silently mean another device.
  ASSERT_EQ(QelDevTreeAddNode(u"ROOT\\NET\\0001", nullptr, nullptr, 0, &added), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_NE(added, old);
  EXPECT_NE(added, Locate(kPort0));
}

}  // namespace
