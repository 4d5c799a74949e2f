// list and show on sample and built machines: tables, JSON, the reasons of
// list --all, and every way of naming an adapter.
#include "ToolFixture.h"

namespace {

// The identifier of the adapter that the "server" sample lists first.
const std::string kServerPort1 = "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C01}";

TEST_F(ToolTest, ListShowsTheServersAdaptersInAlignedColumns) {
  UseSample("server");
  const ToolResult result = Ok({"list"});
  const std::vector<std::string> lines = result.OutLines();
  // A heading and six adapters.
  ASSERT_EQ(7u, lines.size()) << result.out;
  // The heading gives the offset of each column, and every row must have its text at the same
  // offset. The lengths 12 and 7 below are those of "Qel Networks" and "enabled".
  const size_t description = lines[0].find("Description");
  const size_t state = lines[0].find("State");
  ASSERT_NE(std::string::npos, description);
  ASSERT_NE(std::string::npos, state);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(0u, lines[i].find("{8F2A6C31-")) << lines[i];
    EXPECT_EQ("Qel Networks", lines[i].substr(description, 12)) << "columns do not line up:\n" << result.out;
    EXPECT_EQ("enabled", lines[i].substr(state, 7)) << "columns do not line up:\n" << result.out;
  }
  // Colour sequences start with the escape character, so its absence shows plain text.
  EXPECT_EQ(std::string::npos, result.out.find('\x1b')) << "colour on a pipe";
  EXPECT_TRUE(result.err.empty()) << result.err;
}

TEST_F(ToolTest, ListJsonCarriesEveryAdapterWithItsFacts) {
  UseSample("server");
  const JsonNode json = Ok({"--json", "list"}).Json();
  EXPECT_EQ("lanvane/1", json["schema"].String());
  EXPECT_EQ("list", json["command"].String());
  EXPECT_EQ(Store().string(), json["store"].String());
  const JsonNode& adapters = json["adapters"];
  ASSERT_EQ(6u, adapters.Size());
  const JsonNode& first = adapters[0];
  EXPECT_EQ(kServerPort1, first["id"].String());
  EXPECT_EQ("Qel Networks G4 Quad Port Server Adapter", first["description"].String());
  EXPECT_EQ("PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01", first["hardwareId"].String());
  EXPECT_EQ("enabled", first["state"].String());
  EXPECT_EQ("Qel Networks", first["provider"].String());
  EXPECT_TRUE(first["name"].IsNull()) << "the sample gives no display names";
  // Has is needed here because the index operator returns a null node for a missing member as well
  // as for a null one.
  for (const char* member : {"pci", "port", "portNumbered", "adapterBusNumber", "driverVersion"}) {
    EXPECT_TRUE(first.Has(member)) << member;
  }
}

struct OtherCase {
  std::string sample;
  size_t adapters;         // listed by the agent
  std::string instanceId;  // a device left out ("" for none)
  std::string reason;
};

// GoogleTest finds this by its name and uses it to print the row when a test fails.
void PrintTo(const OtherCase& row, std::ostream* out) { *out << row.sample << ": " << row.reason; }

// Joins the tool fixture with the parameter, so each row runs as a test of its own with its own
// set-up.
class ListAllTest : public ToolTest, public ::testing::WithParamInterface<OtherCase> {};

TEST_P(ListAllTest, ListAllNamesWhyEachNetworkDeviceIsLeftOut) {
  UseSample(GetParam().sample);
  const JsonNode json = Ok({"--json", "list", "--all"}).Json();
  EXPECT_EQ(GetParam().adapters, json["adapters"].Size());
  const JsonNode& others = json["others"];
  if (GetParam().instanceId.empty()) {
    EXPECT_EQ(0u, others.Size());
  } else {
    // This text stays when the device is absent, so a failure tells a missing entry from a wrong
    // reason.
    std::string reason = "(not listed)";
    for (size_t i = 0; i < others.Size(); ++i) {
      if (others[i]["instanceId"].String() == GetParam().instanceId) reason = others[i]["reason"].String();
    }
    EXPECT_EQ(GetParam().reason, reason);
  }
  // The table is a separate output and must name the device too.
  const ToolResult table = Ok({"list", "--all"});
  if (!GetParam().instanceId.empty()) {
    EXPECT_NE(std::string::npos, table.out.find(GetParam().instanceId));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ListAllTest,
    ::testing::Values(
        OtherCase{"team-vlan", 2, "ROOT\\OBELMINIPORT\\0001", "team-or-vlan"},  // the suite's VLAN adapter
        OtherCase{"loopback", 1, "ROOT\\NET\\0000", "loopback"},                // service msloop
        OtherCase{"cable-modem", 1, "USB\\VID_1FE1&PID_0C40\\0012E5A8C3F1", "cable-networking"},  // WyrMpDrv
        OtherCase{"wireless-1394", 1, "V1394\\NIC1394\\1E0A2C0B7A1F7D00", "ieee1394"},            // UpperRange
        OtherCase{"wireless-1394", 1, "PCI\\VEN_7E1A&DEV_2465&SUBSYS_00107E1A&REV_78\\4&2D1C3B4A&0&00E0", "wifi"},
        OtherCase{"non-network", 0, "PCI\\VEN_1C5E&DEV_0E81&SUBSYS_0B021C5E&REV_15\\4&1A2B3C4D&0&00E0",
                  "not-network-class"},      // a network controller without a driver
        OtherCase{"sriov-vf", 2, "", ""},    // the virtual function is an adapter
        OtherCase{"no-netcfg", 2, "", ""}),  // listed with an empty identifier, so not an "other"
    [](const ::testing::TestParamInfo<OtherCase>& info) {
      // GoogleTest allows only letters, digits and underscores in these names and wants them
      // unique. The reason is included because two rows use the sample "wireless-1394". For
      // example, "cable-modem" with "cable-networking" becomes cable_modem_cable_networking.
      std::string name = info.param.sample + "_" + info.param.reason;
      for (char& c : name) {
        // The cast matters because isalnum is undefined for negative values other than EOF.
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST_F(ToolTest, ShowSplitsTheHardwareIdAndNamesTheDriverKey) {
  UseSample("server");
  const JsonNode adapter = Ok({"--json", "show", kServerPort1}).Json()["adapter"];
  EXPECT_EQ(kServerPort1, adapter["id"].String());
  EXPECT_EQ("1E5A", adapter["hardwareIds"]["vendor"].String());
  EXPECT_EQ("0D10", adapter["hardwareIds"]["device"].String());
  // The id has SUBSYS_00011E5A: its first four digits are the subsystem and its last four the
  // subsystem's vendor.
  EXPECT_EQ("0001", adapter["hardwareIds"]["subsystem"].String());
  EXPECT_EQ("1E5A", adapter["hardwareIds"]["subsystemVendor"].String());
  EXPECT_EQ("01", adapter["hardwareIds"]["revision"].String());
  EXPECT_TRUE(adapter["exists"].Bool());
  EXPECT_TRUE(adapter["valid"].Bool());
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(0u, adapter["instanceId"].String().rfind("PCI\\VEN_1E5A&DEV_0D10", 0));
  EXPECT_EQ(
      0u, adapter["driverKey"].String().rfind(
              "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\",
              0));

  const ToolResult table = Ok({"show", kServerPort1});
  for (const char* line : {"Vendor ID", "Subsystem vendor ID", "Driver key", "Port", "AdapterBusNumber"}) {
    EXPECT_NE(std::string::npos, table.out.find(line)) << line << " missing in\n" << table.out;
  }
}

// A machine whose adapter identifiers share prefixes, one with a display name.
class NamingTest : public ToolTest {
 protected:
  void SetUp() override {
    QelMachineBuilder machine;
    for (int i = 0; i < 3; ++i) {
      QelAdapterTemplate port;
      port.netCfgInstanceId = QelU16(kIds[i]);
      port.location = QelU16("PCI bus 5, device 0, function " + std::to_string(i));
      // Each adapter needs its own instance id; the three end in 0010, 0011 and 0012.
      machine.Adapter(QelU16("PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01\\4&1&0&00" + std::to_string(10 + i)), u"",
                      port);
    }
    UseMachine(machine);
    // The display name is given through the tool itself, after the machine is in place, so these
    // tests also depend on rename.
    Ok({"rename", kIds[0], "Uplink"});
  }

  // The first two share the prefix AAAA and differ at the eighth digit; the third shares nothing
  // with them. The tests below rely on this for unique and ambiguous prefixes.
  static constexpr const char* kIds[3] = {"{AAAA0001-0000-4000-8000-000000000001}",
                                          "{AAAA0002-0000-4000-8000-000000000002}",
                                          "{BBBB0001-0000-4000-8000-000000000003}"};
};

TEST_F(NamingTest, AnAdapterIsNamedByIdentifierPrefixOrDisplayName) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"{aaaa0001-0000-4000-8000-000000000001}", kIds[0]},  // the identifier, in any letter case
      {"AAAA0002", kIds[1]},                                // a prefix without the brace
      {"{BBBB", kIds[2]},                                   // a prefix with it
      {"uplink", kIds[0]},                                  // the display name, ignoring case
  };
  for (const auto& [name, id] : rows) {
    // Run with an explicit check of the exit code, so that a failure names the row.
    const ToolResult result = Run({"--json", "show", name});
    EXPECT_EQ(0, result.exitCode) << name << ": " << result.err;
    EXPECT_EQ(id, result.Json()["adapter"]["id"].String()) << name;
  }
}

TEST_F(NamingTest, AnAmbiguousOrUnknownNameListsTheCandidates) {
  // This prefix fits the first two adapters, so the tool must refuse to choose.
  const ToolResult ambiguous = Run({"show", "AAAA"});
  EXPECT_EQ(2, ambiguous.exitCode);
  EXPECT_NE(std::string::npos, ambiguous.ErrLines()[0].find("The name AAAA matches several adapters"));
  EXPECT_NE(std::string::npos, ambiguous.err.find(kIds[0]));
  EXPECT_NE(std::string::npos, ambiguous.err.find(kIds[1]));
  EXPECT_EQ(std::string::npos, ambiguous.err.find(kIds[2])) << "only the matching adapters are candidates";

  const ToolResult unknown = Run({"--json", "disable", "nosuch"});
  EXPECT_EQ(2, unknown.exitCode);
  const JsonNode error = unknown.Json()["error"];
  EXPECT_EQ("adapter-not-found", error["code"].String());
  // With no match at all, every adapter is offered as a candidate, not just those that resemble
  // the name.
  EXPECT_EQ(3u, error["data"]["candidates"].Size());
  EXPECT_EQ("Uplink", error["data"]["candidates"][0]["name"].String());
  // The command would have changed an adapter, so the state is read back to show that the refusal
  // came first.
  EXPECT_EQ("enabled", Adapter(kIds[0])["state"].String()) << "a bad name changed something";
}

}  // namespace
