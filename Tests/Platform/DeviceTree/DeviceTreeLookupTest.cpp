// Locating nodes, their handles, the device lists and the parent/child links.
#include <algorithm>

#include "DeviceTreeFixture.h"

namespace {

struct LocateCase {
  const char* name;
  const char16_t* id;  // null: no identifier
  ULONG flags;
  CONFIGRET expected;
  const char16_t* located;  // the node found, on success
};

// Two kinds of refusal are kept apart. Text that does not have exactly three non-empty parts, or
// holds a character not allowed, is CR_INVALID_DEVICE_ID, even where a key of that name exists. A
// well-formed identifier whose node is missing or not present is CR_NO_SUCH_DEVNODE.
const LocateCase kLocateCases[] = {
    {"NullIsTheRoot", nullptr, 0, CR_SUCCESS, u"HTREE\\ROOT\\0"},
    {"EmptyIsTheRoot", u"", 0, CR_SUCCESS, u"HTREE\\ROOT\\0"},
    {"RootByName", u"htree\\root\\0", 0, CR_SUCCESS, u"HTREE\\ROOT\\0"},
    {"PresentNode", u"ROOT\\NET\\0000", 0, CR_SUCCESS, u"ROOT\\NET\\0000"},
    // the key's own spelling comes back, whatever case was asked for
    {"AnyLetterCase", u"pci\\ven_1e5a&dev_0d10&subsys_00011e5a&rev_01\\4&1c0ffee&0&01", 0, CR_SUCCESS,
     u"PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01\\4&1C0FFEE&0&01"},
    {"PhantomIsNotPresent", u"USB\\VID_2E1A&PID_0E10\\000001", 0, CR_NO_SUCH_DEVNODE, nullptr},
    {"PhantomWithPhantomFlag", u"USB\\VID_2E1A&PID_0E10\\000001", CM_LOCATE_DEVNODE_PHANTOM, CR_SUCCESS,
     u"USB\\VID_2E1A&PID_0E10\\000001"},
    {"BelowAPhantom", u"USB\\VID_2E1A&PID_0E10&MI_00\\6&1&0&0000", 0, CR_NO_SUCH_DEVNODE, nullptr},
    {"ParentMissing", u"PCI\\VEN_1C5E&DEV_0001\\9", 0, CR_NO_SUCH_DEVNODE, nullptr},
    {"Unknown", u"PCI\\VEN_FFFF&DEV_FFFF\\0", CM_LOCATE_DEVNODE_PHANTOM, CR_NO_SUCH_DEVNODE, nullptr},
    // a key of the Enum tree that is not a device instance
    {"DeviceKeyOnly", u"PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01", 0, CR_INVALID_DEVICE_ID, nullptr},
    {"FourParts", u"ROOT\\NET\\0000\\0", 0, CR_INVALID_DEVICE_ID, nullptr},
    {"EmptyPart", u"ROOT\\\\0000", 0, CR_INVALID_DEVICE_ID, nullptr},
    {"LeadingBackslash", u"\\ROOT\\NET", 0, CR_INVALID_DEVICE_ID, nullptr},
    {"Comma", u"ROOT\\NET,X\\0000", 0, CR_INVALID_DEVICE_ID, nullptr},
    {"Space", u"ROOT\\NET X\\0000", 0, CR_INVALID_DEVICE_ID, nullptr},
    {"NonAscii", u"ROOT\\N\u00c9T\\0000", 0, CR_INVALID_DEVICE_ID, nullptr},
    {"UnknownFlag", u"ROOT\\NET\\0000", 0x8, CR_INVALID_FLAG, nullptr},
};

// The test framework builds a new fixture for each row, so each one starts from a newly installed
// machine and no handle passes from row to row.
class LocateTest : public DeviceTreeTest, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(LocateTest, AnswersAsWindowsDoes) {
  const LocateCase& row = GetParam();
  // Gives the call writable text. A row without an identifier still passes a null pointer below;
  // the empty string only keeps the construction from reading null.
  std::u16string id = row.id ? row.id : u"";
  DEVINST node = 0xDEADBEEF;
  EXPECT_EQ(CM_Locate_DevNodeW(&node, row.id ? id.data() : nullptr, row.flags), row.expected);
  if (row.expected == CR_SUCCESS) {
    // The handle is turned back into its identifier, so the row checks which node was found and
    // how its key is spelled, not just that the call succeeded.
    EXPECT_EQ(IdOf(node), row.located);
  } else {
    EXPECT_EQ(node, 0xDEADBEEFu);  // left alone on failure
  }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, LocateTest, ::testing::ValuesIn(kLocateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTreeTest, LocateRejectsAnIdentifierTooLongBeforeReadingPastIt) {
  // Three proper parts with allowed characters: the length alone is wrong, by the nine units of
  // the prefix and more.
  std::u16string id = u"ROOT\\NET\\" + std::u16string(MAX_DEVICE_ID_LEN, u'1');
  DEVINST node = 0;
  EXPECT_EQ(CM_Locate_DevNodeW(&node, id.data(), 0), static_cast<CONFIGRET>(CR_INVALID_DEVICE_ID));
  // The same overlong identifier with a null output gives the pointer error, so the output pointer
  // is judged first.
  EXPECT_EQ(CM_Locate_DevNodeW(nullptr, id.data(), 0), static_cast<CONFIGRET>(CR_INVALID_POINTER));
}

TEST_F(DeviceTreeTest, HandlesAreStablePerNodeAndDistinct) {
  DEVINST port0 = Locate(kPort0);
  DEVINST port1 = Locate(kPort1);
  EXPECT_NE(port0, port1);
  EXPECT_NE(port0, 0u);
  EXPECT_EQ(Locate(kPort0), port0);
  std::u16string lower = kPort0;
  // std::tolower is defined only for unsigned char values and EOF, so units from 0x80 up pass
  // through unchanged.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char16_t c) { return c < 0x80 ? std::tolower(c) : c; });
  EXPECT_EQ(Locate(lower), port0);
  EXPECT_EQ(Locate(kRoot), Locate(u""));
}

// A handle is the id of a node's key in the store open now: what it named
// in another store is not taken for this one's.
TEST_F(DeviceTreeTest, AHandleNamesANodeOfTheStoreOpenNow) {
  const DEVINST port = Locate(kPort0);
  // Shows that the handle works in its own store; without this the inequality after the switch
  // would also hold for a handle that was bad from the start.
  ASSERT_EQ(IdOf(port), kPort0);
  // Takes over as the open store while the fixture's own still exists. As a local it is destroyed
  // before m_Registry, so the two are closed in the reverse order of opening.
  QelTempRegistry other;
  QelMachineBuilder machine;
  machine.Node(kLoopback, u"", {QelRegValue::Sz(u"DeviceDesc", u"Loopback Adapter")});
  ASSERT_EQ(machine.Install(), ERROR_SUCCESS);
  EXPECT_NE(IdOf(port), kPort0);
  EXPECT_EQ(IdOf(Locate(kLoopback)), kLoopback);
}

TEST_F(DeviceTreeTest, HandleNeverGivenIsInvalid) {
  ULONG status = 0, problem = 0;
  // Zero is refused like any unknown number, which is why the helpers can start a handle at 0 to
  // mean "none".
  EXPECT_EQ(Status(0, status, problem), static_cast<CONFIGRET>(CR_INVALID_DEVNODE));
  EXPECT_EQ(Status(0x7654321, status, problem), static_cast<CONFIGRET>(CR_INVALID_DEVNODE));
  ULONG length = 0;
  EXPECT_EQ(CM_Get_Device_ID_Size(&length, 0x7654321, 0), static_cast<CONFIGRET>(CR_INVALID_DEVNODE));
}

TEST_F(DeviceTreeTest, PresentListHasTheRootFirstAndLeavesOutWhatIsNotPresent) {
  std::vector<std::u16string> ids = PresentIds();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), kRoot);
  // The root's place is the only order checked. It stays out of the sort, and the others are
  // compared as a set, so the order in which the list walks the tree may change.
  std::sort(ids.begin() + 1, ids.end());
  std::vector<std::u16string> expected = {kComplex, kBridge, kPort0, kPort1, kLoopback};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(std::vector<std::u16string>(ids.begin() + 1, ids.end()), expected);
}

// Each identifier costs its length plus one: "ROOT\NET\0000" has 13 units and adds 14. PresentIds
// reads the list with a second call, so this also ties the announced size to what is really
// delivered.
TEST_F(DeviceTreeTest, ListSizeCountsEveryTerminator) {
  ULONG length = 0;
  ASSERT_EQ(CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT),
            static_cast<CONFIGRET>(CR_SUCCESS));
  size_t expected = 1;  // the empty string that ends the list
  for (const std::u16string& id : PresentIds()) expected += id.size() + 1;
  EXPECT_EQ(length, expected);
}

TEST_F(DeviceTreeTest, ShortListBufferIsBufferSmallAndUntouched) {
  ULONG length = 0;
  ASSERT_EQ(CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT),
            static_cast<CONFIGRET>(CR_SUCCESS));
  // Has room for the whole list although the call is told one unit less, so a write that ignores
  // the bound lands in the buffer and is seen by the check below instead of damaging memory.
  std::vector<WCHAR> buffer(length, u'\xBDBD');
  EXPECT_EQ(CM_Get_Device_ID_ListW(nullptr, buffer.data(), length - 1, CM_GETIDLIST_FILTER_PRESENT),
            static_cast<CONFIGRET>(CR_BUFFER_SMALL));
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](WCHAR c) { return c == u'\xBDBD'; }));
  EXPECT_EQ(CM_Get_Device_ID_ListW(nullptr, nullptr, length, CM_GETIDLIST_FILTER_PRESENT),
            static_cast<CONFIGRET>(CR_INVALID_POINTER));
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(nullptr, nullptr, CM_GETIDLIST_FILTER_PRESENT),
            static_cast<CONFIGRET>(CR_INVALID_POINTER));
}

// For a row that expects an error the identifiers stay empty and are not looked at.
struct ListCase {
  const char* name;
  const char16_t* filter;
  ULONG flags;
  CONFIGRET expected;
  std::vector<std::u16string> ids;  // in any order
};

class ListFilterTest : public DeviceTreeTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListFilterTest, ListsWhatTheFilterSelects) {
  const ListCase& row = GetParam();
  ULONG length = 0;
  // The size call must refuse a bad filter by itself, with the row's code. The list call is made
  // only for rows that expect success.
  ASSERT_EQ(CM_Get_Device_ID_List_SizeW(&length, row.filter, row.flags), row.expected);
  if (row.expected != CR_SUCCESS) return;
  std::vector<WCHAR> buffer(length);
  ASSERT_EQ(CM_Get_Device_ID_ListW(row.filter, buffer.data(), length, row.flags), static_cast<CONFIGRET>(CR_SUCCESS));
  // A filter that selects nothing must still deliver the closing empty string, because SplitList
  // reads the first unit in any case.
  std::vector<std::u16string> ids = SplitList(buffer.data());
  std::vector<std::u16string> expected = row.ids;
  std::sort(ids.begin(), ids.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
}

// The rows also fix that filter text ignores letter case: "pci" selects the PCI nodes and "MSLOOP"
// the service stored as "msloop". kOrphan shows the effect of the present filter: it is listed for
// its enumerator alone and drops out once the filter is added.
INSTANTIATE_TEST_SUITE_P(
    Rows, ListFilterTest,
    ::testing::Values(
        // without the present filter, phantoms and nodes below them are listed too
        ListCase{"AllNodes",
                 nullptr,
                 CM_GETIDLIST_FILTER_NONE,
                 CR_SUCCESS,
                 {kRoot, kComplex, kBridge, kPort0, kPort1, kPhantom, kPhantomChild, kLoopback, kOrphan}},
        ListCase{"Enumerator", u"pci", CM_GETIDLIST_FILTER_ENUMERATOR, CR_SUCCESS, {kBridge, kPort0, kPort1, kOrphan}},
        ListCase{"EnumeratorPresent",
                 u"PCI",
                 CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT,
                 CR_SUCCESS,
                 {kBridge, kPort0, kPort1}},
        // an enumerator followed by a device identifier selects that device's instances
        ListCase{"EnumeratorAndDevice",
                 u"PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01",
                 CM_GETIDLIST_FILTER_ENUMERATOR,
                 CR_SUCCESS,
                 {kPort0, kPort1}},
        ListCase{"Service", u"MSLOOP", CM_GETIDLIST_FILTER_SERVICE, CR_SUCCESS, {kLoopback}},
        ListCase{"UnknownEnumerator", u"SCSI", CM_GETIDLIST_FILTER_ENUMERATOR, CR_SUCCESS, {}},
        ListCase{"EnumeratorWithoutFilter", nullptr, CM_GETIDLIST_FILTER_ENUMERATOR, CR_INVALID_POINTER, {}},
        ListCase{"TwoFilterKinds",
                 u"PCI",
                 CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_SERVICE,
                 CR_INVALID_FLAG,
                 {}},
        ListCase{"UnknownFlag", nullptr, 0x80000000, CR_INVALID_FLAG, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks up from a port to the root, then down again and sideways. The calls share one output
// variable, so each result is checked before the next call overwrites it.
TEST_F(DeviceTreeTest, ParentChildAndSiblingFollowTheParentLinks) {
  DEVINST root = Locate(kRoot), complex = Locate(kComplex), bridge = Locate(kBridge);
  DEVINST port0 = Locate(kPort0), port1 = Locate(kPort1);
  DEVINST found = 0;
  ASSERT_EQ(CM_Get_Parent(&found, port1, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(found, bridge);
  ASSERT_EQ(CM_Get_Parent(&found, bridge, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(found, complex);  // the ports' grandparent
  ASSERT_EQ(CM_Get_Parent(&found, complex, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(found, root);
  // A recognisable value, so that the failing call below can be seen to leave its output alone.
  found = 0xDEADBEEF;
  EXPECT_EQ(CM_Get_Parent(&found, root, 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  EXPECT_EQ(found, 0xDEADBEEFu);

  // The order of siblings counts here: the first child must be port 0 and its sibling port 1. The
  // chain ends with CR_NO_SUCH_DEVNODE, the same code that a node without children gives.
  ASSERT_EQ(CM_Get_Child(&found, bridge, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(found, port0);
  ASSERT_EQ(CM_Get_Sibling(&found, port0, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(found, port1);
  EXPECT_EQ(CM_Get_Sibling(&found, port1, 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  EXPECT_EQ(CM_Get_Child(&found, port0, 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  // the phantom below the root complex is not a child of the live tree
  ASSERT_EQ(CM_Get_Child(&found, complex, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(found, bridge);
  // The phantom is stepped over in the sibling chain too, not only when the first child is asked
  // for.
  EXPECT_EQ(CM_Get_Sibling(&found, bridge, 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));

  std::vector<std::u16string> rootChildren;
  // The usual walk over children: the first child, then sibling after sibling until a call fails.
  // The same variable can be input and output because the handle is passed by value, before the
  // call stores the next one.
  for (CONFIGRET status = CM_Get_Child(&found, root, 0); status == CR_SUCCESS;
       status = CM_Get_Sibling(&found, found, 0)) {
    rootChildren.push_back(IdOf(found));
  }
  std::sort(rootChildren.begin(), rootChildren.end());
  // The order below the root is left open, hence the sort. kOrphan must not turn up here: a node
  // whose parent is missing is not moved up to the root.
  EXPECT_EQ(rootChildren, (std::vector<std::u16string>{kComplex, kLoopback}));
  EXPECT_EQ(CM_Get_Parent(nullptr, port0, 0), static_cast<CONFIGRET>(CR_INVALID_POINTER));
  EXPECT_EQ(CM_Get_Parent(&found, port0, 1), static_cast<CONFIGRET>(CR_INVALID_FLAG));
}

TEST_F(DeviceTreeTest, DeviceIdBufferMustHoldTheTerminator) {
  DEVINST node = Locate(kLoopback);
  ULONG length = 0;
  ASSERT_EQ(CM_Get_Device_ID_Size(&length, node, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  // Without the terminator, unlike the list size: 13 for this node, so a buffer needs 14.
  EXPECT_EQ(length, kLoopback.size());
  // Two spare units: 13 are too few, 14 are enough, and the fifteenth must keep its fill.
  std::vector<WCHAR> buffer(length + 2, u'\xBDBD');
  EXPECT_EQ(CM_Get_Device_IDW(node, buffer.data(), length, 0), static_cast<CONFIGRET>(CR_BUFFER_SMALL));
  // A refused call leaves no cut-off identifier behind.
  EXPECT_EQ(buffer[0], u'\xBDBD');
  ASSERT_EQ(CM_Get_Device_IDW(node, buffer.data(), length + 1, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(std::u16string(buffer.data()), kLoopback);
  EXPECT_EQ(buffer[length + 1], u'\xBDBD');
}

}  // namespace

namespace {

// What the read calls answer of one node, in the order they are asked.
struct NodeAnswers {
  // The same node asked for in three ways: by its own spelling, in lower case, and with phantoms
  // allowed.
  CONFIGRET located, lowerLocated, phantomLocated;
  // Zero where the lookup failed, given that a failing call leaves its output alone.
  DEVINST handle, lowerHandle, phantomHandle;
  CONFIGRET statusResult;
  ULONG status, problem;
  std::vector<std::pair<CONFIGRET, std::string>> properties;  // result, then type and bytes

  // Compares every member, handles included, so a rebuilt view must give each node the handle it
  // had before.
  bool operator==(const NodeAnswers&) const = default;
};

std::vector<NodeAnswers> AskEveryNode(const std::vector<std::u16string>& ids) {
  std::vector<NodeAnswers> answers;
  // By value, because the locate call needs writable text and the caller's list must stay the same
  // for the next round.
  for (std::u16string id : ids) {
    // Zeroed, so that outputs a failing call does not write are equal in every round rather than
    // left to chance.
    NodeAnswers node{};
    node.located = CM_Locate_DevNodeW(&node.handle, id.data(), 0);
    std::u16string lower = id;
    for (char16_t& unit : lower) unit = unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit;
    node.lowerLocated = CM_Locate_DevNodeW(&node.lowerHandle, lower.data(), 0);
    node.phantomLocated = CM_Locate_DevNodeW(&node.phantomHandle, id.data(), CM_LOCATE_DEVNODE_PHANTOM);
    // Asked even when the node was not located. The handle is then 0, and the refusal becomes part
    // of the answers compared.
    node.statusResult = CM_Get_DevNode_Status(&node.status, &node.problem, node.handle, 0);
    // The friendly name must stay last: the view test finds it with properties.back().
    for (ULONG code : {CM_DRP_HARDWAREID, CM_DRP_CLASSGUID, CM_DRP_SERVICE, CM_DRP_DRIVER, CM_DRP_FRIENDLYNAME}) {
      // 65536 bytes, more than the 40002 of the longest name set by the test. The fill is renewed
      // for each property, so bytes of the one before cannot slip into its answer.
      std::string bytes(64 * 1024, '\xBD');
      ULONG type = 0;
      ULONG length = static_cast<ULONG>(bytes.size());
      CONFIGRET result = CM_Get_DevNode_Registry_PropertyW(node.handle, code, &type, bytes.data(), &length, 0);
      // Keeps just the bytes delivered, and none after a failure, so the fill does not take part
      // in the comparison.
      bytes.resize(result == CR_SUCCESS ? length : 0);
      node.properties.emplace_back(result, std::to_string(type) + ":" + bytes);
    }
    answers.push_back(std::move(node));
  }
  return answers;
}

// The answers a view keeps are laid out as they come: a view built after a
// change, one asked a second time and the first must answer alike, whatever
// the number of nodes and the size of their values.
TEST(DeviceTreeViewTest, AViewBuiltAfterAChangeAnswersAsTheFirstOne) {
  // There is no fixture here, so the test opens its own store, and does so before the machine is
  // installed into it.
  QelTempRegistry registry;
  ASSERT_EQ(QelMachineBuilder::Large(1500, 8).Install(), ERROR_SUCCESS);
  ULONG length = 0;
  ASSERT_EQ(CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT), CR_SUCCESS);
  std::vector<WCHAR> list(length);
  ASSERT_EQ(CM_Get_Device_ID_ListW(nullptr, list.data(), length, CM_GETIDLIST_FILTER_PRESENT), CR_SUCCESS);
  std::vector<std::u16string> ids = SplitList(list.data());
  // Makes sure that the machine is as large as the test needs, and that the index taken from the
  // list's middle is valid.
  ASSERT_GE(ids.size(), 1500u);
  // A value larger than the pieces the view keeps small values in, on one node.
  const std::u16string longName(20000, u'N');
  // Stays right after the absent node is added, because that one goes to the end.
  const size_t namedAt = ids.size() / 2;
  DEVINST named = 0;
  ASSERT_EQ(CM_Locate_DevNodeW(&named, ids[namedAt].data(), 0), CR_SUCCESS);
  // The size is in bytes and includes the terminator: (20000 + 1) * 2 = 40002. The name is set
  // before the first round, so every round should see it.
  ASSERT_EQ(CM_Set_DevNode_Registry_PropertyW(named, CM_DRP_FRIENDLYNAME, longName.c_str(),
                                              static_cast<ULONG>((longName.size() + 1) * sizeof(WCHAR)), 0),
            CR_SUCCESS);
  ids.push_back(u"PCI\\VEN_7E1A&DEV_FFFF\\NOT&PRESENT");  // a node that is not there

  const std::vector<NodeAnswers> first = AskEveryNode(ids);
  EXPECT_EQ(AskEveryNode(ids), first);
  HKEY enumKey = nullptr;
  const DWORD one = 1;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum", 0, KEY_ALL_ACCESS, &enumKey),
            ERROR_SUCCESS);
  // Writing a value and deleting it again changes the store but leaves its content as it was. The
  // view has a reason to be built anew, while the right answers stay the same.
  ASSERT_EQ(RegSetValueExW(enumKey, u"QelTestChange", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one)),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(enumKey, u"QelTestChange"), ERROR_SUCCESS);
  RegCloseKey(enumKey);
  const std::vector<NodeAnswers> afterChange = AskEveryNode(ids);
  EXPECT_EQ(afterChange, first);
  EXPECT_EQ(AskEveryNode(ids), first);

  // Equal rounds alone prove little, as calls that all fail are equal too. These checks tie the
  // first round to known facts: the handle located earlier, the long name in full, and the absent
  // node refused.
  EXPECT_EQ(first[namedAt].handle, named);
  // The type is REG_SZ, number 1, so "1:" takes 2 bytes before the 40002 of the value, 40004 in
  // all.
  EXPECT_EQ(first[namedAt].properties.back().second.size(), 2 + (longName.size() + 1) * sizeof(WCHAR));
  EXPECT_EQ(first.back().located, CR_NO_SUCH_DEVNODE);
}

}  // namespace
