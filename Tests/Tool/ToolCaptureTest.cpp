// machine capture run as a process on fixture sysfs trees and on the host's
// own /sys: the machine it makes, read back through list, list --all and
// number-ports, against the hand-written sample machines of the same shape.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "QelSysfsBuilder.h"
#include "ToolFixture.h"

namespace {

const QelPciFunctionSpec kDualChip{.device = 0x0A20, .subsystemDevice = 0x0002};
const QelPciFunctionSpec kSinglePort{.device = 0x0A10, .subsystemDevice = 0x0001};
const QelPciFunctionSpec kOnboard{.device = 0x0A01, .subsystemDevice = 0x0011};
const QelPciFunctionSpec kWireless{.vendor = kHalvexVendor,
                                   .device = 0x0C80,
                                   .subsystemVendor = kHalvexVendor,
                                   .classCode = 0x028000,
                                   .driver = "halvexwifi"};
const QelPciFunctionSpec kNoDriver{
    .vendor = kTorvaneVendor, .device = 0x0A02, .subsystemVendor = kTorvaneVendor, .driver = ""};
const QelPciFunctionSpec kSwitchPort{.vendor = kTorvaneVendor,
                                     .device = 0x0B20,
                                     .subsystemVendor = 0,
                                     .subsystemDevice = 0,
                                     .classCode = 0x060400,
                                     .driver = "pcieport"};

// Names for the fixtures' ids, in the pci.ids format.
const char kPciIds[] =
    "# invented vendors of the capture's tests\n"
    "1c5e  Torvane Devices\n"
    "\t0b20  TS-24 PCI Express Switch Port\n"
    "1e5a  Qel Networks\n"
    "\t0a10  Qel Networks S1 Gigabit Adapter\n"
    "\t0a20  Qel Networks D2 Dual Port Controller\n"
    "\t\t1e5a 0002  Qel Networks D2\n"
    "7e1a  Halvex Silicon\n"
    "\t0b10  Halvex PCI Express Root Port\n"
    "C 02  Network controller\n"
    "\t00  Ethernet controller\n";

std::string Bus(int bus, int device, int function) {
  char text[32];
  std::snprintf(text, sizeof(text), "0000:%02x:%02x.%x", bus, device, function);
  return text;
}

// The card of switch-quad: two dual-port chips below the two downstream
// ports of the card's PCIe switch (upstream port on bus 6).
void SwitchQuad(QelSysfsBuilder& sys) {
  const std::string upstream = sys.PciFunction(sys.Bridge(sys.RootBus(0, 0), Bus(0, 3, 0)), Bus(6, 0, 0), kSwitchPort);
  int port = 0;
  for (const auto& [downstream, bus] : {std::pair{2, 8}, std::pair{4, 9}}) {
    const std::string down = sys.PciFunction(upstream, Bus(7, downstream, 0), kSwitchPort);
    for (const int function : {0, 1}) {
      sys.NetInterface(sys.PciFunction(down, Bus(bus, 0, function), kDualChip), "eth" + std::to_string(port++));
    }
  }
}

// The card of device-ports: two dual-port chips at devices 4 and 6 of bus 3 behind the card's bridge.
void DevicePorts(QelSysfsBuilder& sys) {
  const std::string bridge = sys.Bridge(sys.Bridge(sys.RootBus(0, 0), Bus(0, 3, 0)), Bus(2, 0, 0), 0x0B30);
  int port = 0;
  for (const int device : {4, 6}) {
    for (const int function : {0, 1}) {
      sys.NetInterface(sys.PciFunction(bridge, Bus(3, device, function), kDualChip), "eth" + std::to_string(port++));
    }
  }
}

// Two single-port cards of one model in two root ports of one root complex.
void TwoSingleCards(QelSysfsBuilder& sys) {
  const std::string root = sys.RootBus(0, 0);
  sys.NetInterface(sys.PciFunction(sys.Bridge(root, Bus(0, 2, 0)), Bus(4, 0, 0), kSinglePort), "eth0");
  sys.NetInterface(sys.PciFunction(sys.Bridge(root, Bus(0, 3, 0)), Bus(5, 0, 0), kSinglePort), "eth1");
}

// A USB dongle in port 2 of a hub (device 4 of its bus) in port 4 of the root hub.
void UsbDongle(QelSysfsBuilder& sys) {
  const std::string controller = sys.PciFunction(sys.RootBus(0, 0), Bus(0, 20, 0),
                                                 {.vendor = kHalvexVendor,
                                                  .device = 0x0C30,
                                                  .subsystemVendor = kHalvexVendor,
                                                  .classCode = 0x0C0330,
                                                  .driver = "xhci_hcd"});
  const std::string rootHub = sys.UsbDevice(controller, "usb1", kHalvexVendor, 0x0003, 1);
  const std::string hub = sys.UsbDevice(rootHub, "1-4", kBrindlowUsbVendor, 0x0612, 4);
  const std::string dongle = sys.UsbDevice(hub, "1-4.2", kBrindlowUsbVendor, 0x1790, 5);
  sys.Driver(dongle + "/1-4.2:1.0", "usb", "brindlow_usbnet");
  sys.NetInterface(dongle + "/1-4.2:1.0", "eth0");
}

// Two ports of one card, a bond over both and a VLAN on the bond.
void BondVlan(QelSysfsBuilder& sys) {
  const std::string port = sys.Bridge(sys.RootBus(0, 0), Bus(0, 28, 0));
  sys.NetInterface(sys.PciFunction(port, Bus(2, 0, 0), kDualChip), "eth0");
  sys.NetInterface(sys.PciFunction(port, Bus(2, 0, 1), kDualChip), "eth1");
  const std::string bond = sys.NetInterface("", "bond0");
  sys.Attribute(bond + "/bonding/slaves", "eth0 eth1");
  sys.Attribute(bond + "/uevent", "DEVTYPE=bond\nINTERFACE=bond0");
  const std::string vlan = sys.NetInterface("", "bond0.100");
  sys.Attribute(vlan + "/uevent", "DEVTYPE=vlan\nINTERFACE=bond0.100");
}

std::string Onboard(QelSysfsBuilder& sys, const std::string& root) {
  return sys.NetInterface(sys.PciFunction(root, Bus(0, 31, 6), kOnboard), "eth0");
}

// An onboard port, a wireless card, and an IEEE 1394 net interface on a FireWire controller.
void Wireless1394(QelSysfsBuilder& sys) {
  const std::string root = sys.RootBus(0, 0);
  Onboard(sys, root);
  const std::string wifi = sys.PciFunction(sys.Bridge(root, Bus(0, 28, 0)), Bus(2, 0, 0), kWireless);
  const std::string wlan = sys.NetInterface(wifi, "wlan0");
  sys.Attribute(wifi + "/ieee80211/phy0/index", "0");
  sys.Link(wlan + "/phy80211", wifi + "/ieee80211/phy0");
  sys.Attribute(wlan + "/uevent", "DEVTYPE=wlan\nINTERFACE=wlan0");
  const std::string ohci = sys.PciFunction(sys.Bridge(root, Bus(0, 28, 4)), Bus(3, 0, 0),
                                           {.vendor = kTorvaneVendor,
                                            .device = 0x0D94,
                                            .subsystemVendor = kTorvaneVendor,
                                            .classCode = 0x0C0010,
                                            .driver = "firewire_ohci"});
  sys.Driver(ohci + "/fw0", "firewire", "firewire_net");
  sys.NetInterface(ohci + "/fw0", "firewire0", 24);
}

void Loopback(QelSysfsBuilder& sys) {
  Onboard(sys, sys.RootBus(0, 0));
  sys.NetInterface("", "lo", 772);
}

// An Ethernet controller that no driver took, beside a display controller.
void NoDriver(QelSysfsBuilder& sys) {
  const std::string root = sys.RootBus(0, 0);
  sys.PciFunction(sys.Bridge(root, Bus(0, 28, 0)), Bus(2, 0, 0), kNoDriver);
  sys.PciFunction(root, Bus(0, 2, 0),
                  {.vendor = kHalvexVendor,
                   .device = 0x0E12,
                   .subsystemVendor = kHalvexVendor,
                   .classCode = 0x030000,
                   .driver = "halvexgfx"});
}

// What the agent and the tool make of a machine after numbering its ports.
struct Outcome {
  std::vector<std::string> adapters;  // location, port and bus number of each, sorted
  std::vector<std::string> ports;     // port and bus number of each, sorted
  std::set<std::string> reasons;      // why the other network devices are not listed

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  for (const std::string& adapter : outcome.adapters) out << "\n  adapter " << adapter;
  for (const std::string& reason : outcome.reasons) out << "\n  other " << reason;
  return out;
}

std::string Text(const JsonNode& node) {
  if (node.IsNull()) return "-";
  if (node.GetKind() == JsonNode::Kind::Number) return std::to_string(static_cast<long>(node.Number()));
  return node.String();
}

class CaptureTest : public ToolTest {
 protected:
  std::filesystem::path Sysfs() const { return m_dir / "sys"; }
  std::string PciIdsFile() const { return WriteFile("pci.ids", kPciIds).string(); }

  ToolResult Capture(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"machine", "capture", "--sysfs", Sysfs().string(), "--pci-ids", PciIdsFile()};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }

  Outcome Read() const {
    Run({"number-ports"});  // fails where the sample's own numbering fails too (no bus number two levels up)
    const JsonNode document = Ok({"--json", "list", "--all"}).Json();
    Outcome outcome;
    const JsonNode& adapters = document["adapters"];
    for (size_t i = 0; i < adapters.Size(); ++i) {
      const JsonNode& adapter = adapters[i];
      const std::string port = Text(adapter["port"]) + " " + Text(adapter["adapterBusNumber"]);
      outcome.adapters.push_back(Text(adapter["pci"]["location"]) + Text(adapter["pci"]["busType"]) + " " + port);
      outcome.ports.push_back(port);
    }
    std::sort(outcome.adapters.begin(), outcome.adapters.end());
    std::sort(outcome.ports.begin(), outcome.ports.end());
    const JsonNode& others = document["others"];
    for (size_t i = 0; i < others.Size(); ++i) outcome.reasons.insert(others[i]["reason"].String());
    return outcome;
  }
};

struct ShapeCase {
  const char* shape;
  void (*build)(QelSysfsBuilder&);
  const char* sample;  // the hand-written machine of the same shape
  bool sameLocations;  // built at the sample's very PCI locations
};

const ShapeCase kShapes[] = {
    {"four-port card behind a PCIe switch", SwitchQuad, "switch-quad", true},
    {"two dual-port chips on one card", DevicePorts, "device-ports", true},
    // one sibling each, as the two ports of dual-port: both left unnumbered
    {"two single-port cards under one root complex", TwoSingleCards, "dual-port", false},
    {"USB dongle", UsbDongle, "usb-dongle", true},
    {"bond over two ports with a VLAN on it", BondVlan, "team-vlan", true},
    {"wireless and IEEE 1394 interfaces", Wireless1394, "wireless-1394", true},
    {"loopback", Loopback, "loopback", true},
    {"function with no driver", NoDriver, "non-network", true},
};

TEST_F(CaptureTest, EachShapeListsAndNumbersAsItsSample) {
  for (const ShapeCase& shape : kShapes) {
    SCOPED_TRACE(shape.shape);
    std::filesystem::remove_all(Sysfs());
    QelSysfsBuilder sys(Sysfs());
    shape.build(sys);
    const ToolResult captured = Capture();
    ASSERT_EQ(0, captured.exitCode) << captured.err;
    // No problems before the backup of the machine it replaced and the set-up.
    const size_t said =
        std::min(captured.err.find("lanvane: Kept the machine"), captured.err.find("lanvane: Installed"));
    EXPECT_EQ("", captured.err.substr(0, said));
    Outcome fromHost = Read();
    UseSample(shape.sample);
    Outcome fromSample = Read();
    if (!shape.sameLocations) fromHost.adapters = fromSample.adapters;
    EXPECT_EQ(fromSample, fromHost);
    EXPECT_FALSE(fromHost.ports.empty() && fromHost.reasons.empty());
  }
}

TEST_F(CaptureTest, VirtualFunctionIsCarriedAsOne) {
  QelSysfsBuilder sys(Sysfs());
  const std::string port = sys.Bridge(sys.RootBus(0, 0), Bus(0, 3, 0));
  const std::string physical = sys.PciFunction(port, Bus(3, 0, 0), kSinglePort);
  const std::string virtualFunction =
      sys.PciFunction(port, Bus(3, 16, 0), {.device = 0x0A1F, .subsystemDevice = 0x0001, .driver = "qelnetvf"});
  sys.Link(virtualFunction + "/physfn", physical);
  sys.Link(physical + "/virtfn0", virtualFunction);
  sys.NetInterface(physical, "eth0");
  sys.NetInterface(virtualFunction, "eth1");
  ASSERT_EQ(0, Capture().exitCode);
  const JsonNode adapters = Adapters();
  ASSERT_EQ(2u, adapters.Size());
  // The function's own ids, and the lower range by which the agent takes a virtual function.
  const auto lowerRange = [this](const std::string& name) {
    const std::string key = Ok({"--json", "show", name}).Json()["adapter"]["driverKey"].String();
    return ReadString(key.substr(key.find('\\') + 1) + "\\Ndi\\Interfaces", "LowerRange").value_or("");
  };
  const JsonNode function = Ok({"--json", "show", "eth1"}).Json()["adapter"];
  EXPECT_EQ("0:3:16.0", function["pci"]["location"].String());
  EXPECT_EQ("PCI\\VEN_1E5A&DEV_0A1F&SUBSYS_00011E5A&REV_01", function["hardwareId"].String());
  EXPECT_EQ("iovvf", lowerRange("eth1"));
  EXPECT_EQ("ethernet", lowerRange("eth0"));
}

// The host the tests run on, whatever it has: every interface of its
// /sys/class/net is listed, or listed with a reason by list --all; one on a
// PCI function is at that function's location.
TEST_F(CaptureTest, TheHostItself) {
  const std::filesystem::path net = "/sys/class/net";
  if (!std::filesystem::is_directory(net)) GTEST_SKIP() << "this machine has no /sys/class/net";
  const ToolResult captured = Run({"machine", "capture"});
  ASSERT_EQ(0, captured.exitCode) << captured.err;
  const JsonNode document = Ok({"--json", "list", "--all"}).Json();
  std::map<std::string, std::string> listed;  // name: PCI location
  std::set<std::string> others;
  for (size_t i = 0; i < document["adapters"].Size(); ++i) {
    listed[document["adapters"][i]["name"].String()] = Text(document["adapters"][i]["pci"]["location"]);
  }
  for (size_t i = 0; i < document["others"].Size(); ++i) others.insert(document["others"][i]["name"].String());
  size_t interfaces = 0;
  for (const auto& entry : std::filesystem::directory_iterator(net)) {
    const std::string name = entry.path().filename().string();
    ++interfaces;
    EXPECT_TRUE(listed.count(name) || others.count(name)) << name << " is in neither list";
    // The PCI function nearest to the interface's device, by the kernel's own path.
    std::error_code error;
    std::filesystem::path up = std::filesystem::canonical(entry.path() / "device", error);
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    bool onPci = false;
    for (; !error && up.has_relative_path() && !onPci; up = up.parent_path()) {
      char end = 0;
      onPci = std::sscanf(up.filename().c_str(), "%x:%x:%x.%x%c", &domain, &bus, &device, &function, &end) == 4;
    }
    const bool ethernet = ReadWholeFile(entry.path() / "type") == "1\n";
    const bool wireless =
        std::filesystem::exists(entry.path() / "wireless") || std::filesystem::exists(entry.path() / "phy80211");
    if (!onPci || !ethernet || wireless) continue;
    char location[48];
    std::snprintf(location, sizeof(location), "%u:%u:%u.%u", domain, bus, device, function);
    EXPECT_EQ(location, listed[name]) << name << " is a PCI Ethernet function";
  }
  EXPECT_EQ(interfaces, listed.size() + others.size());
}

TEST_F(CaptureTest, SameTreeTwiceSameFile) {
  QelSysfsBuilder sys(Sysfs());
  SwitchQuad(sys);
  BondVlan(sys);
  UsbDongle(sys);
  const auto file = [this](const char* name) {
    const std::filesystem::path path = m_dir / name;
    EXPECT_EQ(0, Capture({"--output", path.string()}).exitCode);
    return ReadWholeFile(path);
  };
  const std::string first = file("first.reg");
  EXPECT_EQ(first, file("second.reg"));
  ASSERT_GT(first.size(), 2u);
  EXPECT_EQ("\xFF\xFE", first.substr(0, 2)) << "UTF-16 as machine export writes it";
  EXPECT_FALSE(std::filesystem::exists(Store())) << "--output leaves the store alone";
  // The file is a machine of its own: imported, it lists as the capture does.
  Ok({"machine", "import", (m_dir / "first.reg").string()});
  const Outcome imported = Read();
  ASSERT_EQ(0, Capture().exitCode);
  EXPECT_EQ(imported, Read());
}

// What fails leaves the store as it was, and says what was at fault.
TEST_F(CaptureTest, FailuresLeaveTheStore) {
  UseSample("server");
  const std::string before = StoreText();
  std::filesystem::create_directories(m_dir / "empty");
  WriteFile("exists.reg", "x");
  QelSysfsBuilder sys(Sysfs());
  Loopback(sys);
  struct {
    std::vector<std::string> args;
    int exitCode;
    const char* code;     // of the --json error; empty on success
    const char* message;  // part of the first line on standard error
  } const cases[] = {
      {{"--sysfs", (m_dir / "missing").string()}, 1, "sysfs-unreadable", "missing: No such file or directory"},
      {{"--sysfs", (m_dir / "empty").string()}, 1, "sysfs-unreadable", "class/net: is missing"},
      {{"--sysfs", Sysfs().string(), "--pci-ids", (m_dir / "none.ids").string()},
       1,
       "pci-ids-unreadable",
       "none.ids is not a readable file"},
      {{"--sysfs", Sysfs().string(), "--output", (m_dir / "exists.reg").string()}, 1, "file-exists", "exists.reg"},
      {{"--sysfs", Sysfs().string(), "--dry-run"}, 0, "", ""},
      {{"--sysfs", Sysfs().string(), "--output", (m_dir / "new.reg").string(), "--dry-run"}, 0, "", ""},
      {{"--sysfs"}, 2, "usage", "--sysfs"},
  };
  for (const auto& test : cases) {
    std::vector<std::string> args = {"--json", "machine", "capture"};
    args.insert(args.end(), test.args.begin(), test.args.end());
    SCOPED_TRACE(test.args.back());
    const ToolResult result = Run(args);
    EXPECT_EQ(test.exitCode, result.exitCode) << result.err;
    if (*test.code) {
      EXPECT_EQ(test.code, result.Json()["error"]["code"].String());
    }
    EXPECT_NE(std::string::npos, result.err.find(test.message)) << result.err;
    EXPECT_EQ(before, StoreText());
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir / "new.reg"));
  EXPECT_EQ("x", ReadWholeFile(m_dir / "exists.reg"));
}

// Hostile text in the tree reaches the store and the console as text.
TEST_F(CaptureTest, HostileTextIsCarriedSafely) {
  QelSysfsBuilder sys(Sysfs());
  const std::string function = sys.PciFunction(sys.RootBus(0, 0), Bus(0, 3, 0), kSinglePort);
  sys.NetInterface(function, "e\"v\\i\x1bl]");
  sys.Attribute(function + "/vendor", "0x1e5a\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil]");
  const ToolResult captured = Capture();
  ASSERT_EQ(0, captured.exitCode) << captured.err;
  EXPECT_NE(std::string::npos, captured.err.find("vendor: holds \"0x1e5a\xEF\xBF\xBD[HKEY_LOCAL_MACHINE"));
  EXPECT_EQ(std::string::npos, captured.err.find('\x1b'));
  EXPECT_EQ(std::string::npos, StoreText().find("Evil"));
  // The function without a vendor id is left out; its interface is kept on a node of its own.
  const JsonNode adapters = Adapters();
  ASSERT_EQ(1u, adapters.Size());
  EXPECT_EQ("e\"v\\i\xEF\xBF\xBDl]", adapters[0]["name"].String());
}

// Every kind of software interface is a node of its own, and list --all says
// why each is not a physical adapter, one line each.
TEST_F(CaptureTest, SoftwareInterfacesEachWithItsReason) {
  QelSysfsBuilder sys(Sysfs());
  sys.NetInterface("", "lo", 772);
  sys.Attribute(sys.NetInterface("", "br0") + "/bridge/stp_state", "0");
  sys.Attribute(sys.NetInterface("", "tap0") + "/tun_flags", "0x1002");
  sys.Attribute(sys.NetInterface("", "tun0", 65534) + "/tun_flags", "0x1001");
  sys.NetInterface("", "veth0");
  sys.Attribute(sys.NetInterface("", "bond0") + "/bonding/mode", "active-backup 1");
  ASSERT_EQ(0, Capture().exitCode);
  const JsonNode document = Ok({"--json", "list", "--all"}).Json();
  EXPECT_EQ(0u, document["adapters"].Size());
  std::map<std::string, std::string> reasons;
  for (size_t i = 0; i < document["others"].Size(); ++i) {
    reasons[document["others"][i]["name"].String()] = document["others"][i]["reason"].String();
  }
  const std::map<std::string, std::string> expected = {
      {"lo", "loopback"},     {"br0", "no-service"},   {"tap0", "no-service"},
      {"tun0", "no-service"}, {"veth0", "no-service"}, {"bond0", "team-or-vlan"},
  };
  EXPECT_EQ(expected, reasons);
  const ToolResult table = Ok({"list", "--all"});
  for (const std::string& line : table.OutLines()) EXPECT_NE("-", line) << table.out;
}

}  // namespace
