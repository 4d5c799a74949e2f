// The capture in this process, on fixture trees with something wrong: each
// fault is reported with the path at fault, and the rest is captured.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "NameUuid.h"
#include "PciIds.h"
#include "QelSysfsBuilder.h"
#include "QelTempDir.h"
#include "SysfsCapture.h"

namespace {

// The default function of the builder; the fallback description tested below shows it as
// 1e5a:0a40.
const QelPciFunctionSpec kAdapter{};

// A machine of one adapter (eth0 at 0000:02:00.0 behind a root port) to spoil.
struct Tree {
  // The order of the members matters: each initializer uses members declared above it, from the
  // directory to the interface. At the end the directory is destroyed last, taking the tree with
  // it.
  QelTempDir dir;
  QelSysfsBuilder sys{dir / "sys"};
  std::string rootPort = sys.Bridge(sys.RootBus(0, 0), "0000:00:1c.0");
  std::string adapter = sys.PciFunction(rootPort, "0000:02:00.0", kAdapter);
  std::string eth0 = sys.NetInterface(adapter, "eth0");

  // Paths in the tree are relative to its root; this gives the real path for direct file system
  // calls.
  std::filesystem::path Native(const std::string& path) const { return sys.Root() / path; }
  // Only removes what is there. The caller then puts something else in its place, or nothing to
  // leave the entry missing.
  void Replace(const std::string& path) const { std::filesystem::remove_all(Native(path)); }
};

// The result points into the capture's nodes, so the capture must outlive it. Null means that no
// node has the name.
const MachineNode* FindByName(const MachineCapture& capture, const std::string& friendlyName) {
  for (const MachineNode& node : capture.nodes) {
    if (node.friendlyName == friendlyName) return &node;
  }
  return nullptr;
}

struct FaultCase {
  const char* fault;
  // A plain function pointer, which the lambdas in the table convert to because they capture
  // nothing.
  void (*spoil)(Tree&);
  const char* pathEnd;  // the end of the path the problem names
  const char* reason;   // part of its reason
  // The intact tree has two functions, the root port and the adapter. A count of 1 thus means that
  // the fault cost the adapter, and 2 that it did not.
  unsigned functionsCaptured;
};

// Each row makes exactly one fault. A bad vendor or device id drops the adapter from the count,
// while a bad revision, class or driver link leaves it in. Faulty extra links under bus or class
// add nothing to the count.
const FaultCase kFaults[] = {
    {"missing id", [](Tree& t) { t.Replace(t.adapter + "/vendor"); }, "0000:02:00.0/vendor", "is missing", 1},
    {"id of the wrong length", [](Tree& t) { t.sys.Attribute(t.adapter + "/device", "0x12345"); },
     "0000:02:00.0/device", "not 0x and 4 hex digits", 1},
    {"garbage in a hex file", [](Tree& t) { t.sys.Attribute(t.adapter + "/revision", "zz"); }, "0000:02:00.0/revision",
     "not 0x and 2 hex digits", 2},
    {"garbage in a numeric file", [](Tree& t) { t.sys.Attribute(t.eth0 + "/type", "ether"); }, "eth0/type",
     "not a decimal number", 2},
    {"an overlong file", [](Tree& t) { t.sys.Attribute(t.adapter + "/vendor", std::string(5000, '0')); },
     "0000:02:00.0/vendor", "longer than 4096 bytes", 1},
    {"a directory for a file",
     [](Tree& t) {
       // The file has to go first, since a directory cannot be created over it.
       t.Replace(t.adapter + "/class");
       std::filesystem::create_directories(t.Native(t.adapter + "/class"));
     },
     "0000:02:00.0/class", "not a regular file", 2},
    {"a FIFO for a file",  // must not stall the capture
     [](Tree& t) {
       // mkfifo fails on a path that exists, so the regular file is removed first.
       t.Replace(t.adapter + "/vendor");
       mkfifo(t.Native(t.adapter + "/vendor").c_str(), 0644);
     },
     "0000:02:00.0/vendor", "not a regular file", 1},
    {"a link for a file",
     [](Tree& t) {
       t.Replace(t.adapter + "/vendor");
       // The target is a readable id file of the same function, so it is the link itself that is
       // refused.
       t.sys.Link(t.adapter + "/vendor", t.adapter + "/device");
     },
     "0000:02:00.0/vendor", "is a link", 1},
    {"a dangling link", [](Tree& t) { t.sys.Link("bus/pci/devices/0000:05:00.0", "devices/pci0000:00/0000:05:00.0"); },
     "bus/pci/devices/0000:05:00.0", "dangling link", 2},
    {"a link loop",
     [](Tree& t) {
       // Each link leads to the other. The capture is expected to report the one under class/net,
       // and once only.
       t.sys.Link("class/net/loop0", "devices/virtual/net/loop1");
       t.sys.Link("devices/virtual/net/loop1", "class/net/loop0");
     },
     "class/net/loop0", "link loop", 2},
    {"a link out of the tree", [](Tree& t) { t.sys.Link("class/net/out", "../../.."); }, "class/net/out",
     "leads out of the tree", 2},
    {"an absolute link",
     [](Tree& t) { std::filesystem::create_symlink("/etc", t.Native("bus/pci/devices/0000:06:00.0")); },
     "bus/pci/devices/0000:06:00.0", "link out of the tree (to /etc)", 2},
    {"a driver link out of the tree",
     [](Tree& t) {
       t.Replace(t.adapter + "/driver");
       // An absolute target is reported even though it names a place under /sys, because the
       // tree's root is elsewhere.
       std::filesystem::create_symlink("/sys/bus/pci/drivers/x", t.Native(t.adapter + "/driver"));
     },
     "0000:02:00.0/driver", "link out of the tree", 2},
    {"a name that is no PCI address", [](Tree& t) { t.sys.Link("bus/pci/devices/garbage", t.adapter); },
     "bus/pci/devices/garbage", "not named as a PCI function", 2},
    {"a link to another function", [](Tree& t) { t.sys.Link("bus/pci/devices/0000:07:00.0", t.adapter); },
     "bus/pci/devices/0000:07:00.0", "not to a function of its name", 2},
    {"a tree nested too deep",
     [](Tree& t) {
       // Seventy levels below the adapter exceed the limit of 64 whatever the depth of the adapter
       // itself.
       std::string deep = t.adapter;
       for (int i = 0; i < 70; ++i) deep += "/d";
       std::filesystem::create_directories(t.Native(deep));
       t.sys.Link("class/net/deep", deep);
     },
     "class/net/deep", "nested deeper than 64 levels", 2},
};

TEST(SysfsCaptureFaults, EachIsNamedAndTheRestCaptured) {
  for (const FaultCase& fault : kFaults) {
    SCOPED_TRACE(fault.fault);
    // A new tree for each row, so that the faults do not add up.
    Tree tree;
    fault.spoil(tree);
    const MachineCapture capture = CaptureMachine(tree.sys.Root().string(), PciIds());
    ASSERT_TRUE(capture.captured);
    // An assertion rather than an expectation, because front() below needs an element. It also
    // catches a fault that is reported twice.
    ASSERT_EQ(1u, capture.problems.size());
    const SysfsProblem& problem = capture.problems.front();
    // The slash is part of the comparison, so a path in a sibling whose name merely begins like
    // the root does not pass.
    EXPECT_EQ(tree.sys.Root().string() + "/", problem.path.substr(0, tree.sys.Root().string().size() + 1));
    EXPECT_TRUE(problem.path.ends_with(fault.pathEnd)) << problem.Text();
    EXPECT_NE(std::string::npos, problem.reason.find(fault.reason)) << problem.Text();
    EXPECT_EQ(fault.functionsCaptured, capture.pciFunctions);
    EXPECT_EQ(1u, capture.interfaces) << "eth0 is captured whatever else is wrong";
  }
}

// The table checks the report of a bad driver link; this checks what becomes of the node. It loses
// its service but keeps the location from its PCI address.
TEST(SysfsCaptureFaults, DriverOutOfTheTreeLeavesTheFunctionWithoutService) {
  Tree tree;
  tree.Replace(tree.adapter + "/driver");
  // A relative target this time, which climbs out step by step instead of starting at the file
  // system's root.
  std::filesystem::create_symlink("../../../../../../etc", tree.Native(tree.adapter + "/driver"));
  const MachineCapture capture = CaptureMachine(tree.sys.Root().string(), PciIds());
  const MachineNode* node = FindByName(capture, "eth0");
  ASSERT_NE(nullptr, node);
  EXPECT_FALSE(node->service.has_value());
  EXPECT_EQ("PCI bus 2, device 0, function 0", node->location.value_or(""));
}

TEST(SysfsCaptureFaults, NoTreeAtAllCapturesNothing) {
  QelTempDir dir;
  // One root does not exist and the other is an empty directory; both must give a single problem
  // and no nodes.
  for (const std::string& root : {(dir / "missing").string(), dir.Path().string()}) {
    const MachineCapture capture = CaptureMachine(root, PciIds());
    EXPECT_FALSE(capture.captured) << root;
    ASSERT_EQ(1u, capture.problems.size());
    EXPECT_TRUE(capture.nodes.empty());
  }
}

TEST(SysfsCaptureFaults, TenThousandFunctions) {
  QelTempDir dir;
  QelSysfsBuilder sys(dir / "sys");
  const std::string root = sys.RootBus(0, 0);
  for (int bus = 1; bus <= 40; ++bus) {
    char port[16];
    // Eight functions to a device: bus 1 gets port 00.0 and bus 40 gets 04.7, as 39 is 4 * 8 + 7.
    std::snprintf(port, sizeof(port), "0000:00:%02x.%x", (bus - 1) / 8, (bus - 1) % 8);
    const std::string bridge = sys.Bridge(root, port);
    for (int slot = 0; slot < 250; ++slot) {
      char address[16];
      // The bus is written in hexadecimal, so the last function of bus 40 is 0000:28:1f.1. The 250
      // slots stay below the 256 functions that a bus can address.
      std::snprintf(address, sizeof(address), "0000:%02x:%02x.%x", bus, slot / 8, slot % 8);
      sys.PciFunction(bridge, address, kAdapter);
    }
  }
  const MachineCapture capture = CaptureMachine(sys.Root().string(), PciIds());
  EXPECT_TRUE(capture.problems.empty());
  // 40 bridges and 40 * 250 = 10000 functions behind them.
  EXPECT_EQ(10040u, capture.pciFunctions);
  // Three nodes are expected beyond those of the functions.
  EXPECT_EQ(capture.nodes.size(), 2u + 1u + 10040u);
}

TEST(SysfsCaptureNames, PciIdsAndTheirFallback) {
  PciIds names;
  // The broken line has one space after its id where a vendor line needs two, so neither it nor
  // the device line below it may yield a name. The class line at the end has an id of its own and
  // must not be read as vendor 0002.
  names.Parse(
      "# comment\n1e5a  Qel Networks\n\t0a40  Qel Networks Q4 Quad Port\n\t\t1e5a 0004  Q4-T4\n"
      "7e1a broken line\n\t0b10  of no vendor\nzzzz  Not an id\nC 02  Network controller\n\t00  Ethernet\n");
  EXPECT_EQ("Qel Networks", names.Vendor(0x1E5A).value_or(""));
  EXPECT_EQ("Qel Networks Q4 Quad Port", names.Device(0x1E5A, 0x0A40).value_or(""));
  EXPECT_FALSE(names.Vendor(0x7E1A).has_value());
  EXPECT_FALSE(names.Device(0x7E1A, 0x0B10).has_value());
  EXPECT_FALSE(names.Vendor(0x0002).has_value()) << "class lines are not vendors";

  Tree tree;
  const MachineCapture capture = CaptureMachine(tree.sys.Root().string(), names);
  const MachineNode* named = FindByName(capture, "eth0");
  ASSERT_NE(nullptr, named);
  EXPECT_EQ("Qel Networks Q4 Quad Port", named->description);
  EXPECT_EQ("Qel Networks", named->manufacturer.value_or(""));
  // The same tree without names: the description falls back to the numeric ids.
  const MachineCapture unnamed = CaptureMachine(tree.sys.Root().string(), PciIds());
  EXPECT_EQ("PCI device 1e5a:0a40", FindByName(unnamed, "eth0")->description);
}

TEST(SysfsCaptureNames, NameBasedIdentifiers) {
  // FIPS 180 test vectors.
  const auto hex = [](const Sha1Digest& digest) {
    std::string text;
    // One digit for each half of the byte: 0xa9 gives 'a' and then '9'.
    for (const uint8_t byte : digest) text += "0123456789abcdef"[byte >> 4], text += "0123456789abcdef"[byte & 15];
    return text;
  };
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", hex(Sha1("abc")));
  EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1",
            hex(Sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")));
  // Equal names must give equal identifiers, so that a device keeps its identifier from one
  // capture to the next.
  const std::string id = NameUuid("pci:0000:02:00.0");
  EXPECT_EQ(id, NameUuid("pci:0000:02:00.0"));
  EXPECT_NE(id, NameUuid("pci:0000:02:00.1"));
  // 36 characters and two braces. The opening brace shifts every position by one, which puts the
  // version digit at 15 and the variant digit at 20.
  ASSERT_EQ(38u, id.size());
  EXPECT_EQ('5', id[15]) << id;                                          // version 5
  EXPECT_NE(std::string::npos, std::string("89AB").find(id[20])) << id;  // RFC 4122 variant
}

TEST(SysfsCaptureIdentifiers, EachInterfaceHasItsOwn) {
  Tree tree;
  // A second port of the same function, and two dongles sold with one address.
  const std::string eth1 = tree.sys.NetInterface(tree.adapter, "eth1");
  // The second port differs from the first by this number, which the instance id below shows as
  // &PORT1.
  tree.sys.Attribute(eth1 + "/dev_port", "1");
  const std::string controller = tree.sys.PciFunction(tree.sys.RootBus(0, 0), "0000:00:14.0",
                                                      {.vendor = kHalvexVendor,
                                                       .device = 0x0C30,
                                                       .subsystemVendor = kHalvexVendor,
                                                       .classCode = 0x0C0330,
                                                       .driver = "xhci_hcd"});
  const std::string rootHub = tree.sys.UsbDevice(controller, "usb1", kHalvexVendor, 0x0003, 1);
  for (const char* port : {"1-1", "1-2"}) {
    // The last argument is 2 for port 1-1 and 3 for port 1-2, following the 1 of the root hub.
    const std::string dongle = tree.sys.UsbDevice(rootHub, port, kBrindlowUsbVendor, 0x1790, port[2] - '0' + 1);
    const std::string net = tree.sys.NetInterface(dongle + "/" + port + ":1.0", std::string("usb") + port[2]);
    // Both dongles get the same address, so an identifier made from the address alone would
    // collide.
    tree.sys.Attribute(net + "/address", "02:2e:1a:00:00:01");
  }
  const MachineCapture capture = CaptureMachine(tree.sys.Root().string(), PciIds());
  EXPECT_TRUE(capture.problems.empty());
  // A set drops duplicates, so a size of four below proves that all four identifiers differ.
  std::set<std::string> identifiers;
  for (const char* name : {"eth0", "eth1", "usb1", "usb2"}) {
    const MachineNode* node = FindByName(capture, name);
    ASSERT_NE(nullptr, node) << name;
    ASSERT_TRUE(node->driverKey.has_value());
    identifiers.insert(node->driverKey->netCfgInstanceId);
  }
  EXPECT_EQ(4u, identifiers.size());
  const MachineNode* eth0 = FindByName(capture, "eth0");
  const MachineNode* second = FindByName(capture, "eth1");
  // The second port hangs below the first: its instance id extends that of eth0, which is also its
  // parent, and they share a location.
  EXPECT_EQ(eth0->instanceId + "&PORT1", second->instanceId);
  EXPECT_EQ(eth0->instanceId, second->parent);
  EXPECT_EQ(eth0->location, second->location);
  EXPECT_EQ("Port_#0001.Hub_#0001", FindByName(capture, "usb1")->location.value_or(""));
  EXPECT_EQ("Port_#0002.Hub_#0001", FindByName(capture, "usb2")->location.value_or(""));
  EXPECT_EQ(NameUuid("pci:0000:02:00.0"), eth0->driverKey->netCfgInstanceId) << "from the PCI address";
}

}  // namespace
