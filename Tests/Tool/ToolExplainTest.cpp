// tree, explain and stable port names: the explanation of a port number is
// the agent's own numbering (its siblings in the order that decides the
// number), a rejected device names the rule and the value that rejected it,
// and devices that are not present show as such.
#include "ToolFixture.h"

namespace {

class ExplainTest : public ToolTest {
 protected:
  // explain --json for each adapter of the store.
  std::vector<JsonNode> ExplainEach() const {
    std::vector<JsonNode> explained;
    const JsonNode adapters = Adapters();
    for (size_t i = 0; i < adapters.Size(); ++i)
      explained.push_back(Ok({"--json", "explain", adapters[i]["id"].String()}).Json());
    return explained;
  }
};

bool LocatedBefore(const JsonNode& a, const JsonNode& b) {
  for (const char* part : {"bus", "device", "function"}) {
    if (a[part].Number() != b[part].Number()) return a[part].Number() < b[part].Number();
  }
  return false;
}

// For every adapter the agent numbered, the explanation's card lists its
// ports in location order, it sits at the place of the number the agent
// wrote, and every sibling's place is the number the agent wrote for it.
TEST_F(ExplainTest, TheExplanationRanksTheSiblingsAsTheAgentNumberedThem) {
  for (const char* sample : {"quad-port", "octo-port", "switch-quad", "two-cards", "device-ports", "segment"}) {
    SCOPED_TRACE(sample);
    UseSample(sample);
    Run({"number-ports"});  // exit 3 when some ports cannot be numbered
    std::map<std::string, double> written;
    const JsonNode adapters = Adapters();
    for (size_t i = 0; i < adapters.Size(); ++i) written[adapters[i]["id"].String()] = adapters[i]["port"].Number();
    size_t numbered = 0;
    for (const JsonNode& explained : ExplainEach()) {
      const JsonNode& port = explained["port"];
      const std::string id = explained["adapter"]["id"].String();
      if (written[id] == 65535) {
        EXPECT_EQ("too-few-siblings", port["outcome"].String()) << id;
        continue;
      }
      ++numbered;
      EXPECT_EQ("numbered", port["outcome"].String()) << id;
      EXPECT_EQ(written[id], port["port"].Number()) << id;
      EXPECT_EQ(written[id], port["stored"].Number()) << id;
      const JsonNode& ports = port["ports"];
      ASSERT_EQ(port["siblingsFound"].Number() + 1, ports.Size()) << id;
      for (size_t i = 0; i < ports.Size(); ++i) {
        EXPECT_EQ(static_cast<double>(i), ports[i]["rank"].Number()) << id;
        EXPECT_EQ(written[ports[i]["adapter"]["id"].String()], ports[i]["rank"].Number())
            << ports[i]["adapter"]["id"].String() << " is ranked otherwise than the agent numbered it";
        if (i > 0) {
          EXPECT_TRUE(LocatedBefore(ports[i - 1], ports[i])) << id << " at " << i;
        }
        EXPECT_EQ(ports[i]["adapter"]["id"].String() == id, ports[i]["self"].Bool());
      }
    }
    EXPECT_GE(numbered, 4u);
  }
}

// Why a port gets no number, as the agent decides it.
TEST_F(ExplainTest, AnUnnumberedPortSaysWhy) {
  struct Case {
    const char* sample;
    const char* adapter;  // a PCI location
    const char* outcome;
    const char* sentence;  // in the human explanation
  } cases[] = {
      {"dual-port", "0:4:0.1", "too-few-siblings", "Siblings found there: 1, but at least 3 are needed"},
      {"server", "0:4:0.0", "too-few-siblings", "keeps the invalid port 0xFFFF"},
      {"no-location", "0:5:3.0", "no-location",
       "to rank it by, so the agent writes no \"Port\" for it.\n  Its driver key holds no \"Port\".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    UseSample(c.sample);
    Run({"number-ports"});  // fails for the ports it cannot number
    const JsonNode explained = Ok({"--json", "explain", c.adapter}).Json();
    EXPECT_EQ(c.outcome, explained["port"]["outcome"].String());
    EXPECT_TRUE(explained["physicalEthernetAdapter"].Bool());
    EXPECT_NE(std::string::npos, Ok({"explain", c.adapter}).out.find(c.sentence)) << Ok({"explain", c.adapter}).out;
  }
  // The dongle's card, the root hub, has no bus number: no "AdapterBusNumber".
  UseSample("usb-dongle");
  const JsonNode dongle = Ok({"--json", "explain", "0:2:4.0"}).Json();
  EXPECT_TRUE(dongle["adapterBusNumber"]["value"].IsNull());
  EXPECT_FALSE(dongle["adapterBusNumber"]["card"].IsNull());
}

TEST_F(ExplainTest, ARejectedDeviceNamesTheRuleAndTheValueThatRejectedIt) {
  struct Case {
    const char* sample;
    const char* device;  // its instance id
    const char* rule;    // the last rule made, the one that said no
    const char* value;
    size_t rulesMade;
  } cases[] = {
      {"team-vlan", "ROOT\\OBELMINIPORT\\0001", "hardware-id", "obelminiport", 2},
      {"loopback", "ROOT\\NET\\0000", "service", "msloop", 4},
      {"wireless-1394", "V1394\\NIC1394\\1E0A2C0B7A1F7D00", "upper-range", "ndis1394", 6},
      {"workstation", "USB\\VID_2E1A&PID_0E10\\00000000002D7A", "present", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    UseSample(c.sample);
    const JsonNode explained = Ok({"--json", "explain", c.device}).Json();
    EXPECT_FALSE(explained["physicalEthernetAdapter"].Bool());
    EXPECT_TRUE(explained["port"].IsNull());
    const JsonNode& rules = explained["rules"];
    ASSERT_EQ(c.rulesMade, rules.Size());
    for (size_t i = 0; i + 1 < rules.Size(); ++i) EXPECT_TRUE(rules[i]["passed"].Bool()) << i;
    const JsonNode& last = rules[rules.Size() - 1];
    EXPECT_EQ(c.rule, last["rule"].String());
    EXPECT_FALSE(last["passed"].Bool());
    if (*c.value) {
      EXPECT_EQ(c.value, last["value"].String());
    }
    const std::string human = Ok({"explain", c.device}).out;
    EXPECT_NE(std::string::npos, human.find("No: the agent leaves it out")) << human;
    EXPECT_NE(std::string::npos, human.find("The agent numbers only the adapters it lists")) << human;
  }
}

TEST_F(ExplainTest, NumberedPortsHaveStableNamesOfTheirCardAndPort) {
  struct Case {
    const char* sample;
    std::vector<std::string> names;  // in the agent's order; "" none
  } cases[] = {
      {"server", {"enp130s0d0", "enp130s0d1", "enp130s0d2", "enp130s0d3", "", ""}},
      {"switch-quad", {"enp8s0d0", "enp8s0d2", "enp8s0d1", "enp8s0d3"}},  // listed out of order; one card
      {"segment", {"enP1p3s0d0", "enP1p3s0d1", "enP1p3s0d2", "enP1p3s0d3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    UseSample(c.sample);
    EXPECT_TRUE(Adapters()[0]["stableName"].IsNull()) << "a port that was never numbered has no name";
    Run({"number-ports"});  // exit 3 when some ports cannot be numbered
    const JsonNode adapters = Adapters();
    ASSERT_EQ(c.names.size(), adapters.Size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      if (c.names[i].empty()) {
        EXPECT_TRUE(adapters[i]["stableName"].IsNull()) << i;
      } else {
        EXPECT_EQ(c.names[i], adapters[i]["stableName"].String()) << i;
      }
    }
  }
  const std::string csv = Ok({"list", "--fields", "pci,stableName", "--format", "csv"}).out;
  EXPECT_NE(std::string::npos, csv.find("1:3:0.2,enP1p3s0d2")) << csv;
  const std::string shown = Ok({"show", "1:3:0.2"}).out;
  EXPECT_NE(std::string::npos, shown.find("Stable name                enP1p3s0d2")) << shown;
}

TEST_F(ExplainTest, AListOfAllNetworkDevicesShowsTheOnesThatAreNotPresent) {
  UseSample("workstation");
  const JsonNode others = Ok({"--json", "list", "--all"}).Json()["others"];
  ASSERT_EQ(1u, others.Size());
  EXPECT_EQ("USB\\VID_2E1A&PID_0E10\\00000000002D7A", others[0]["instanceId"].String());
  EXPECT_EQ("not-present", others[0]["reason"].String());
  EXPECT_FALSE(others[0]["adapterId"].IsNull()) << "its driver key is still there";
  const std::string table = Ok({"list", "--all"}).out;
  EXPECT_NE(std::string::npos, table.find("Brindlow BU3 USB 3.0 to Gigabit Ethernet Adapter  not present")) << table;
  EXPECT_EQ(1u, Adapters().Size()) << "a device that is not present is never listed";
}

// The path from a tree's root to the node with this instance id (empty when none).
bool FindPath(const JsonNode& node, const std::string& id, std::vector<std::string>& path) {
  path.push_back(node["instanceId"].String());
  if (node["instanceId"].String() == id) return true;
  for (size_t i = 0; i < node["children"].Size(); ++i) {
    if (FindPath(node["children"][i], id, path)) return true;
  }
  path.pop_back();
  return false;
}

const JsonNode* FindNode(const JsonNode& node, const std::string& id) {
  if (node["instanceId"].String() == id) return &node;
  for (size_t i = 0; i < node["children"].Size(); ++i) {
    if (const JsonNode* found = FindNode(node["children"][i], id)) return found;
  }
  return nullptr;
}

TEST_F(ExplainTest, TheTreeLeadsFromTheRootToEachNetworkDevice) {
  UseSample("server");
  Run({"number-ports"});
  const JsonNode tree = Ok({"--json", "tree"}).Json()["tree"];
  ASSERT_EQ(1u, tree.Size());
  const std::string port = "PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01\\4&2B5D9E1C&0&0210";
  std::vector<std::string> path;
  ASSERT_TRUE(FindPath(tree[0], port, path));
  const std::vector<std::string> expected = {"HTREE\\ROOT\\0", "ROOT\\ACPI_HAL\\0000", "ACPI_HAL\\PNP0C08\\0",
                                             "ACPI\\PNP0A08\\1"};
  ASSERT_GE(path.size(), expected.size() + 2);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], path[i]);
  const JsonNode* node = FindNode(tree[0], port);
  ASSERT_NE(nullptr, node);
  EXPECT_EQ("PCI bus 130, device 0, function 2", (*node)["location"].String());
  EXPECT_EQ("started", (*node)["state"].String());
  EXPECT_TRUE((*node)["network"]["listed"].Bool());
  EXPECT_EQ(2, (*node)["network"]["port"].Number());
  EXPECT_EQ("enp130s0d2", (*node)["network"]["stableName"].String());
  EXPECT_EQ(128, (*FindNode(tree[0], "ACPI\\PNP0A08\\1"))["busNumber"].Number());

  // Named adapters: only their branches.
  const JsonNode one = Ok({"--json", "tree", "0:4:0.1"}).Json()["tree"];
  EXPECT_EQ(nullptr, FindNode(one[0], port));
  EXPECT_NE(nullptr, FindNode(one[0], "PCI\\VEN_1E5A&DEV_0D20&SUBSYS_00011E5A&REV_01\\4&1F3C7B2A&0&0118"));
  EXPECT_EQ(nullptr, FindNode(one[0], "ACPI\\PNP0A08\\1"));
}

TEST_F(ExplainTest, TheTreeMarksWhatIsLeftOutAndWhatIsNotPresent) {
  UseSample("team-vlan");
  const std::string teamVlan = Ok({"tree"}).out;
  EXPECT_NE(std::string::npos, teamVlan.find("left out: team or VLAN adapter of the suite (hardware ID obelminiport)"))
      << teamVlan;
  EXPECT_NE(std::string::npos, teamVlan.find("listed: {9C4D2A1B-6E5F-4A3B-8C7D-1E2F3A4B5C01}")) << teamVlan;

  // A description from the store reaches the terminal with its control characters escaped.
  WriteString("SYSTEM\\CurrentControlSet\\Enum\\ROOT\\OBELMINIPORT\\0001", "FriendlyName", "VLAN\x1b]0;owned\a");
  for (const char* command : {"tree", "explain"}) {
    const std::string shown = Ok({command, "ROOT\\OBELMINIPORT\\0001"}).out;
    EXPECT_EQ(std::string::npos, shown.find('\x1b')) << command;
    EXPECT_NE(std::string::npos, shown.find("VLAN")) << command;
  }

  UseSample("workstation");
  const JsonNode json = Ok({"--json", "tree"}).Json();
  ASSERT_EQ(1u, json["notPresent"].Size());
  EXPECT_EQ("not-present", json["notPresent"][0]["state"].String());
  EXPECT_EQ("not-present", json["notPresent"][0]["network"]["reason"].String());
  const std::string human = Ok({"tree"}).out;
  EXPECT_NE(std::string::npos, human.find("Network devices known but not present:\n- Brindlow BU3")) << human;
}

}  // namespace

// The siblings of the same kind that the numbering cannot examine are named
// with why, in the order of the agent's list; adapters of another kind, or of
// the same kind on another card, are not siblings at all.
TEST_F(ExplainTest, SiblingsThatCannotBeExaminedAreNamedInListOrder) {
  QelMachineBuilder machine;
  const std::u16string root = u"ACPI\\PNP0A08\\0";
  machine.Node(
      root, u"",
      {QelRegValue::Sz(u"DeviceDesc", u"PCI Express Root Complex"),
       QelRegValue::Sz(u"ClassGUID", QelMachineBuilder::kSystemClassGuid), QelRegValue::Dword(u"BusNumber", 0)});
  const std::u16string bridge = machine.Bridge(machine.Bridge(root, 0, 2, 0), 3, 0, 0);
  QelAdapterTemplate port;
  const auto id = [&port](const std::u16string& instance) { return port.hardwareId + u"\\4&1C0FFEE&0&" + instance; };
  std::vector<std::string> located;
  for (DWORD function = 0; function < 4; ++function) {
    port.location = u"PCI bus 4, device 0, function " + QelU16(std::to_string(function));
    located.push_back(QelU8(machine.Adapter(id(u"0" + QelU16(std::to_string(function))), bridge, port)));
  }
  QelAdapterTemplate unlocated = port;
  unlocated.location.clear();
  const std::string noLocation = QelU8(machine.Adapter(id(u"10"), bridge, unlocated));
  const std::string noCard = QelU8(machine.Adapter(u"ROOT\\NET\\0007", u"", port));
  QelAdapterTemplate anonymous = port;
  anonymous.withNetCfgInstanceId = false;  // listed under the empty identifier, so found by none
  machine.Adapter(id(u"11"), bridge, anonymous);
  machine.Adapter(id(u"12"), bridge, anonymous);
  QelAdapterTemplate otherKind = port;
  otherKind.hardwareId = u"PCI\\VEN_1E5A&DEV_0D20&SUBSYS_00011E5A&REV_01";
  machine.Adapter(otherKind.hardwareId + u"\\4&1C0FFEE&0&13", bridge, otherKind);
  machine.MultiPortCard(root, 0, 5, 7, 1, port);  // the same kind on another card
  UseMachine(machine);

  std::vector<std::string> expected;  // reasons in list order
  const JsonNode adapters = Adapters();
  for (size_t i = 0; i < adapters.Size(); ++i) {
    const std::string id = adapters[i]["id"].String();
    if (id.empty()) expected.push_back("not-located");
    if (id == noLocation) expected.push_back("no-location");
    if (id == noCard) expected.push_back("no-card");
  }
  ASSERT_EQ(4u, expected.size()) << Ok({"list", "--all"}).out;
  for (const std::string& self : located) {
    SCOPED_TRACE(self);
    const JsonNode explained = Ok({"--json", "explain", self}).Json()["port"];
    EXPECT_EQ("numbered", explained["outcome"].String());
    EXPECT_EQ(3, explained["siblingsFound"].Number());
    ASSERT_EQ(4u, explained["ports"].Size());
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(located[i], explained["ports"][i]["adapter"]["id"].String());
    const JsonNode& unexamined = explained["unexamined"];
    std::vector<std::string> reasons;
    for (size_t i = 0; i < unexamined.Size(); ++i) reasons.push_back(unexamined[i]["reason"].String());
    EXPECT_EQ(expected, reasons);
  }
}
