// The set-up calls, injected faults and callbacks between two calls.
#include "DeviceTreeFixture.h"

namespace {

TEST_F(DeviceTreeTest, FailNextFailsExactlyThatManyCallsOfThatOperation) {
  DEVINST port = Locate(kPort0);
  // The count is used up by calls of the named operation only. The status query between the two
  // disable calls does not lower it, and the third disable goes through.
  QelDevTreeFailNext(QelCmDisableDevNode, CR_REMOVE_VETOED, 2);
  EXPECT_EQ(CM_Disable_DevNode(port, 0), static_cast<CONFIGRET>(CR_REMOVE_VETOED));
  ULONG status = 0, problem = 0;
  ASSERT_EQ(Status(port, status, problem), static_cast<CONFIGRET>(CR_SUCCESS));  // other operations go on
  EXPECT_EQ(problem, 0u);                                                        // and the failed call changed nothing
  EXPECT_EQ(CM_Disable_DevNode(port, 0), static_cast<CONFIGRET>(CR_REMOVE_VETOED));
  EXPECT_EQ(CM_Disable_DevNode(port, 0), static_cast<CONFIGRET>(CR_SUCCESS));

  QelDevTreeFailNext(QelCmGetDevNodeStatus, CR_NO_SUCH_VALUE, 1);
  // Both outputs get a marker value first, to show that a call failed on purpose writes nothing to
  // the status.
  status = problem = 0xDEADBEEF;
  EXPECT_EQ(Status(port, status, problem), static_cast<CONFIGRET>(CR_NO_SUCH_VALUE));
  EXPECT_EQ(status, 0xDEADBEEFu);

  QelDevTreeFailNext(QelCmLocateDevNode, CR_FAILURE, 5);
  // Five failures are still waiting at this point. A count of 0 drops them, or the lookup that
  // follows would fail.
  QelDevTreeFailNext(QelCmLocateDevNode, CR_FAILURE, 0);  // cleared again
  EXPECT_EQ(Locate(kPort0), port);
  EXPECT_STREQ(QelDevTreeOperationName(QelCmQueryAndRemoveSubTree), "CM_Query_And_Remove_SubTreeW");
  // The count of operations is one past the last of them and has no name, so the result is null
  // and not text.
  EXPECT_EQ(QelDevTreeOperationName(QelCmOperationCount), nullptr);
}

// Plays another party plugging in a device while a caller is between two calls. The context points
// to a DEVINST of the test, which receives the new node's handle.
void AddAdapter(QEL_CM_OPERATION, void* context) {
  auto* added = static_cast<DEVINST*>(context);
  const char16_t desc[] = u"Hot-plugged adapter";
  // The size of the array is in bytes and includes the terminator, as a REG_SZ value expects.
  QEL_DEVNODE_VALUE value = {u"DeviceDesc", REG_SZ, desc, sizeof(desc)};
  QelDevTreeAddNode(u"PCI\\VEN_1E5A&DEV_0C14&SUBSYS_00051E5A&REV_00\\4&33A1&0&00E4", kComplex.c_str(), &value, 1,
                    added);
}

TEST_F(DeviceTreeTest, DeviceAddedBetweenSizeAndListMakesTheListQueryFail) {
  ULONG length = 0;
  ASSERT_EQ(CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT),
            static_cast<CONFIGRET>(CR_SUCCESS));
  DEVINST added = 0;
  // Set after the size query and tied to the list query, so the device appears when the length is
  // known but the list is not yet read.
  QelDevTreeRunBefore(QelCmGetDeviceIdList, AddAdapter, &added);
  // This is sized for the machine without the new device, so the longer list cannot fit.
  std::vector<WCHAR> buffer(length);
  EXPECT_EQ(CM_Get_Device_ID_ListW(nullptr, buffer.data(), length, CM_GETIDLIST_FILTER_PRESENT),
            static_cast<CONFIGRET>(CR_BUFFER_SMALL));
  EXPECT_NE(added, 0u);
  // the callback ran once; the next pair of calls sees the new device
  std::vector<std::u16string> ids = PresentIds();
  // The six nodes of the fixture and the one added. A callback that ran again would try to add the
  // same id a second time.
  EXPECT_EQ(ids.size(), 7u);
  EXPECT_EQ(IdOf(added), u"PCI\\VEN_1E5A&DEV_0C14&SUBSYS_00051E5A&REV_00\\4&33A1&0&00E4");
  EXPECT_EQ(StringProperty(added, CM_DRP_DEVICEDESC), u"Hot-plugged adapter");
}

// One row of the add table. Id and parent are plain pointers so that a row can pass null: a null
// parent puts the node under the root, a null id is an error.
struct SetupCase {
  const char* name;
  const char16_t* id;
  const char16_t* parent;
  CONFIGRET expected;
};

class AddNodeTest : public DeviceTreeTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(AddNodeTest, RefusesAnUnsoundNode) {
  const SetupCase& row = GetParam();
  // The marker shows that a refused add does not touch the caller's handle.
  DEVINST node = 0xDEADBEEF;
  EXPECT_EQ(QelDevTreeAddNode(row.id, row.parent, nullptr, 0, &node), row.expected);
  if (row.expected != CR_SUCCESS) {
    EXPECT_EQ(node, 0xDEADBEEFu);
  }
}

// The row for an existing node spells its id in lower case, so the match must ignore case. The
// malformed id has two parts where a device instance id needs three.
INSTANTIATE_TEST_SUITE_P(Rows, AddNodeTest,
                         ::testing::Values(SetupCase{"UnderTheRoot", u"ROOT\\SYSTEM\\0001", nullptr, CR_SUCCESS},
                                           SetupCase{"UnderANode", u"PCI\\VEN_1\\2", u"ACPI\\PNP0A08\\0", CR_SUCCESS},
                                           SetupCase{"Exists", u"root\\net\\0000", nullptr, CR_ALREADY_SUCH_DEVNODE},
                                           SetupCase{"ParentMissing", u"PCI\\VEN_1\\2", u"PCI\\VEN_1\\1",
                                                     CR_NO_SUCH_DEVNODE},
                                           SetupCase{"Malformed", u"PCI\\VEN_1", nullptr, CR_INVALID_DEVICE_ID},
                                           SetupCase{"TheRoot", u"HTREE\\ROOT\\0", nullptr, CR_INVALID_DEVICE_ID},
                                           SetupCase{"NoId", nullptr, nullptr, CR_INVALID_POINTER}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTreeTest, NodeWithABadValueIsNotAddedAtAll) {
  const char16_t desc[] = u"Half made";
  // The first value is sound and the second has no name. If values were written one after another
  // as they were checked, the first would leave half a node behind.
  const QEL_DEVNODE_VALUE values[] = {{u"DeviceDesc", REG_SZ, desc, sizeof(desc)},
                                      {nullptr, REG_SZ, desc, sizeof(desc)}};
  DEVINST node = 0xDEADBEEF;
  EXPECT_EQ(QelDevTreeAddNode(u"ROOT\\HALF\\0000", nullptr, values, 2, &node), static_cast<CONFIGRET>(CR_INVALID_DATA));
  EXPECT_EQ(node, 0xDEADBEEFu);
  // neither the node's key nor the enumerator's made for it
  EXPECT_FALSE(KeyExists(u"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\HALF"));
  EXPECT_EQ(PresentIds().size(), 6u);
}

TEST_F(DeviceTreeTest, RemoveNodeTakesTheSubtreeButLeavesDriverKeys) {
  // Located while the port still exists, so that the status query below can ask about a removed
  // node.
  DEVINST port = Locate(kPort0);
  ASSERT_EQ(QelDevTreeRemoveNode(kBridge.c_str()), static_cast<CONFIGRET>(CR_SUCCESS));
  ULONG status = 0, problem = 0;
  EXPECT_EQ(Status(port, status, problem), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  // The port is gone but its driver key stays, which keeps this call apart from an uninstall.
  EXPECT_TRUE(KeyExists(u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\0000"));
  EXPECT_EQ(QelDevTreeRemoveNode(kBridge.c_str()), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  EXPECT_EQ(QelDevTreeSetProblem(kBridge.c_str(), 1), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  // The root is refused by its id. It exists, so the answer is not that there is no such node.
  EXPECT_EQ(QelDevTreeSetHeldOpen(kRoot.c_str(), TRUE, PNP_VetoDevice, nullptr),
            static_cast<CONFIGRET>(CR_INVALID_DEVICE_ID));
}

TEST_F(DeviceTreeTest, DriverKeyOutsideTheClassTreeIsNotDeletedWithTheNode) {
  // "Driver" comes from a machine file: it must not lead an uninstall elsewhere
  const char16_t driver[] = u"..\\..\\..\\..\\SOFTWARE";
  QEL_DEVNODE_VALUE value = {u"Driver", REG_SZ, driver, sizeof(driver)};
  DEVINST node = 0;
  ASSERT_EQ(QelDevTreeAddNode(u"ROOT\\EVIL\\0000", nullptr, &value, 1, &node), static_cast<CONFIGRET>(CR_SUCCESS));
  HKEY key = nullptr;
  // This key stands in for data that has nothing to do with devices. The deletion of SOFTWARE as a
  // tree would take it along.
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(CM_Uninstall_DevNode(node, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_TRUE(KeyExists(u"SOFTWARE\\Kept"));
}

TEST_F(DeviceTreeTest, LoopOfParentsIsNotPresentAndDoesNotHang) {
  // Despite the name, this holds the id of B: it is the text that becomes the parent of A.
  const char16_t a[] = u"ROOT\\LOOP\\B";
  ASSERT_EQ(QelDevTreeAddNode(u"ROOT\\LOOP\\A", nullptr, nullptr, 0, nullptr), static_cast<CONFIGRET>(CR_SUCCESS));
  // B can be added only once A exists, as a missing parent is refused. For the same reason the add
  // call cannot close the loop.
  ASSERT_EQ(QelDevTreeAddNode(u"ROOT\\LOOP\\B", u"ROOT\\LOOP\\A", nullptr, 0, nullptr),
            static_cast<CONFIGRET>(CR_SUCCESS));
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\LOOP\\A", 0, KEY_ALL_ACCESS, &key),
      ERROR_SUCCESS);
  // Written straight to the registry, this makes B the parent of A while A is the parent of B. A
  // walk up from either node would go round without end unless it is bounded.
  ASSERT_EQ(RegSetValueExW(key, u"Parent", 0, REG_SZ, reinterpret_cast<const BYTE*>(a), sizeof(a)), ERROR_SUCCESS);
  RegCloseKey(key);
  std::vector<std::u16string> ids = PresentIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), u"ROOT\\LOOP\\A"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), u"ROOT\\LOOP\\B"), 0);
  DEVINST node = 0;
  std::u16string id = u"ROOT\\LOOP\\B";
  // The keys of B still exist, but no path leads from it to the root. A normal lookup therefore
  // treats it as not present.
  EXPECT_EQ(CM_Locate_DevNodeW(&node, id.data(), 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
}

}  // namespace
