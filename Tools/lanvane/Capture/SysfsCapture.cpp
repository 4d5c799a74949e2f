/*
 * Reads a Linux sysfs tree and describes its PCI functions, network interfaces and the USB devices
 * that carry them as Windows-style device nodes. Run drives one SysfsCapture through fixed steps:
 * PCI functions are read and linked first, because interfaces find their device by climbing its
 * path through the function map. USB devices are discovered during that climb, named once all are
 * known, and Nodes then turns the records into output. Records refer to each other by index into
 * the member vectors, and trouble met on the way is collected in the shared tree reader.
 */
#include "SysfsCapture.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "Digits.h"
#include "NameUuid.h"

namespace {

constexpr size_t kMaxPciFunctions = 100000;  // far above any host; a bound for a hostile tree
constexpr size_t kMaxInterfaces = 100000;
constexpr size_t kMaxSlotDigits = 16;  // the parent slots an instance identifier carries
constexpr unsigned kArphrdEther = 1;
constexpr unsigned kArphrdIeee1394 = 24;
constexpr unsigned kArphrdLoopback = 772;

// The two fixed nodes at the top: Nodes writes both first, and the second is the parent of
// whatever has no PCI function or hub above it.
const char* const kPlatformRoot = "ROOT\\ACPI_HAL\\0000";
const char* const kPlatformAcpi = "ACPI_HAL\\PNP0C08\\0";
// The agent knows the loopback adapter by this service, and teams and VLANs by this hardware id.
const char* const kLoopbackService = "msloop";
const char* const kTeamOrVlanHardwareId = "obelminiport";

// A decimal attribute: nine digits at most, as no sysfs number we read is larger.
std::optional<unsigned> ParseDecimal(std::string_view text) {
  // The bound also makes the cast below lossless, since 999999999 fits in a 32-bit unsigned.
  const std::optional<unsigned long> value = ParseDecimalDigits(text, 999999999);
  return value ? std::optional<unsigned>(static_cast<unsigned>(*value)) : std::nullopt;
}

// ParsePciAddress holds device to 31 and function to 7, so both fit in one byte as
// LinkPciFunctions packs them. The domain needs 32 bits because some controllers open domains
// above FFFF.
struct PciAddress {
  uint32_t domain = 0;
  unsigned bus = 0, device = 0, function = 0;
};

// digits is a minimum: shorter values are padded with zeros and longer ones are not cut, so
// Hex(0x1C, 4) is 001C and Hex(0x10000, 1) is 10000.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof(text), "%0*X", digits, value);
  return text;
}

// "DDDD:BB:DD.F", the domain of four to eight hex digits.
bool ParsePciAddress(const std::string& name, PciAddress& address) {
  // Split from the right: in "0000:3b:00.1" the dot is at 10 and the colons at 7 and 4. A colon at
  // position 0 is caught below, because second - 1 would wrap round and search the whole name
  // again.
  const size_t dot = name.rfind('.');
  const size_t second = name.rfind(':', dot);
  const size_t first = second == std::string::npos || second == 0 ? std::string::npos : name.rfind(':', second - 1);
  if (dot == std::string::npos || first == std::string::npos) return false;
  const auto domain = ParseHexDigits(std::string_view(name).substr(0, first), 4, 8);
  const auto bus = ParseHexDigits(std::string_view(name).substr(first + 1, second - first - 1), 2, 2);
  const auto device = ParseHexDigits(std::string_view(name).substr(second + 1, dot - second - 1), 2, 2);
  const auto function = ParseHexDigits(std::string_view(name).substr(dot + 1), 1, 1);
  if (!domain || !bus || !device || !function || *device > 31 || *function > 7) return false;
  address = {*domain, *bus, *device, *function};
  return true;
}

// "pciDDDD:BB": the directory of a root bus.
bool ParseRootBus(const std::string& name, uint32_t& domain, unsigned& bus) {
  // In "pci0000:80" the colon is at 7, which gives domain 0 and bus 0x80. The outputs are written
  // only once both parts have parsed, so a failure leaves the caller's values alone.
  const size_t colon = name.find(':');
  if (name.compare(0, 3, "pci") != 0 || colon == std::string::npos) return false;
  const auto parsedDomain = ParseHexDigits(std::string_view(name).substr(3, colon - 3), 4, 8);
  const auto parsedBus = ParseHexDigits(std::string_view(name).substr(colon + 1), 2, 2);
  if (!parsedDomain || !parsedBus) return false;
  domain = *parsedDomain;
  bus = *parsedBus;
  return true;
}

// Returns an empty string once no slash is left, which is what ends the climbing loops:
// "devices/pci0000:00" gives "devices", and that gives "".
std::string ParentPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Within(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

// The lower range of an interface that is not Ethernet: what its link type is.
std::string LinkTypeName(std::optional<unsigned> type) {
  static const std::map<unsigned, const char*> kNames = {
      {32, "infiniband"}, {512, "ppp"}, {768, "tunnel"}, {769, "tunnel6"}, {kArphrdLoopback, "loopback"},
      {776, "sit"},       {778, "gre"}, {65534, "none"},
  };
  // A type without a name here keeps its number, so 801 becomes "arphrd-801"; a type that could
  // not be read becomes "unknown".
  if (!type) return "unknown";
  const auto found = kNames.find(*type);
  return found != kNames.end() ? found->second : "arphrd-" + std::to_string(*type);
}

// The Windows setup class of a PCI function with a driver but no network interface.
ClassSpec ClassOfPciFunction(uint32_t classCode) {
  static const ClassSpec kDisplay{"Display", "{4d36e968-e325-11ce-bfc1-08002be10318}"};
  static const ClassSpec kStorage{"SCSIAdapter", "{4d36e97b-e325-11ce-bfc1-08002be10318}"};
  static const ClassSpec kMedia{"MEDIA", "{4d36e96c-e325-11ce-bfc1-08002be10318}"};
  static const ClassSpec k1394{"1394", "{6bdd1fc1-810f-11d0-bec7-08002be2092f}"};
  // The 24-bit class code is base class, subclass and programming interface: 0x0C0330 has base
  // 0x0C and, shifted by 8, 0x0C03, a USB controller. Codes not listed end up in the System class.
  switch (classCode >> 16) {
    case 0x01:
      return kStorage;
    case 0x03:
      return kDisplay;
    case 0x04:
      return kMedia;
    // The serial bus base class covers unlike controllers, so the subclass decides; others, such
    // as 0x0C05, fall through to System.
    case 0x0C:
      if ((classCode >> 8) == 0x0C03) return kUsbClass;
      if ((classCode >> 8) == 0x0C00) return k1394;
      break;
    default:
      break;
  }
  return kSystemClass;
}

// Serves a single Run: the steps add to the member vectors, maps and sets and none of them is
// cleared. The name list is held by reference and must outlive the object. Cross-references are
// indexes because the vectors grow while they are being filled, which would leave pointers
// dangling.
class SysfsCapture {
 public:
  SysfsCapture(const std::string& root, const PciIds& names) : m_root(root), m_names(names) {}
  MachineCapture Run();

 private:
  struct PciFunction {
    std::string path;
    PciAddress address;
    unsigned vendor = 0, device = 0, subsystemVendor = 0, subsystemDevice = 0, revision = 0, classCode = 0;
    std::optional<std::string> driver;
    bool virtualFunction = false;
    // Index into m_functions, set by LinkPciFunctions after the sort; an index taken before it
    // would point elsewhere.
    std::optional<size_t> parent;          // the function above, if any
    std::pair<uint32_t, unsigned> root{};  // else the root bus it hangs from
    // 3 for a function directly on a root bus and one more for each function above it; it starts
    // the last part of the instance identifier.
    unsigned level = 0;
    // slots holds two hex digits per function, its own first and then those of its ancestors,
    // nearest first.
    std::string slots, instanceId;
    std::vector<size_t> interfaces;
  };
  struct RootComplex {
    std::string path;  // empty when the tree shows no directory for it
    std::string instanceId, parent;
  };
  // Created when an interface is found on the device or on one below it, so USB devices without a
  // network interface beneath them do not appear in the capture.
  struct UsbDevice {
    std::string path;
    unsigned vendor = 0, product = 0, revision = 0;
    bool rootHub = false, superSpeed = false;
    std::optional<std::string> name, manufacturer, driver;
    // At most one of the two is set, by whichever comes first on the way up; neither is set when
    // the USB controller is not a PCI function.
    std::optional<size_t> parentUsb, parentFunction;
    unsigned port = 0, deviceNumber = 0;  // its port on the hub above, its number on its bus
    std::string instanceId;
    std::vector<size_t> interfaces;
  };
  // kPci and kUsb have an owner; kOtherBus has a device link that leads to neither. The remaining
  // kinds have no device link and are software interfaces.
  enum class Kind { kPci, kUsb, kOtherBus, kLoopback, kBond, kVlan, kBridge, kTun, kVirtual };
  struct NetInterface {
    std::string name, path;
    std::optional<std::string> device, driver, driverVersion;
    std::optional<unsigned> type, addressAssignType;
    unsigned devicePort = 0;
    std::string address, deviceType;
    bool wireless = false;
    Kind kind = Kind::kVirtual;
    // An index into m_functions for kPci and into m_usb for kUsb. For other kinds the 0 means
    // nothing, so kind must be tested before it is used.
    size_t owner = 0;  // the PCI function or USB device it sits on
  };

  std::optional<unsigned> ReadHex(const std::string& dir, const char* name, size_t digits, bool prefixed,
                                  const char* whenMissing);
  std::optional<unsigned> ReadNumber(const std::string& dir, const char* name);
  std::optional<std::string> ReadText(const std::string& dir, const char* name);
  std::optional<std::string> DriverOf(const std::string& dir, std::optional<std::string>* version = nullptr);
  std::string Unique(std::string instanceId, const std::string& path);

  void ReadPciFunctions();
  void LinkPciFunctions();
  void ReadInterfaces(const std::string& netDir);
  void PlaceInterface(size_t index);
  bool IsUsbDevice(const std::string& path) const;
  size_t AddUsbDevice(const std::string& path, size_t depth);
  void NameUsbDevices();

  std::vector<MachineNode> Nodes();
  MachineNode PciNode(const PciFunction& function) const;
  MachineNode UsbNode(const UsbDevice& device) const;
  std::vector<std::string> PciHardwareIds(const PciFunction& function) const;
  std::string PciDescription(const PciFunction& function) const;
  void AddInterfaceNodes(MachineNode node, const std::vector<size_t>& interfaces, std::vector<MachineNode>& nodes);
  DriverKey DriverKeyOf(const NetInterface& net, const std::string& description, const std::string& identity) const;
  std::string Identity(const NetInterface& net, size_t portOfDevice);

  std::string m_root;
  const PciIds& m_names;
  SysfsTree m_tree;
  std::vector<PciFunction> m_functions;  // sorted by path: a function's parents come before it
  std::unordered_map<std::string, size_t> m_functionByPath;
  // Keyed by domain and bus. The order of the map is also the order in which root buses are
  // numbered and written.
  std::map<std::pair<uint32_t, unsigned>, RootComplex> m_roots;
  std::vector<UsbDevice> m_usb;
  std::unordered_map<std::string, size_t> m_usbByPath;
  std::vector<NetInterface> m_interfaces;  // sorted by name
  std::set<std::string> m_usedIds;
  // Filled by Identity, which must therefore be asked once per interface: a second call would find
  // the interface's own name taken and return a different one.
  std::set<std::string> m_usedIdentities;
};

// Reads an attribute of exactly the given number of digits, after 0x when prefixed: "0x8086" with
// 4 gives 0x8086, while "8086" or "0x086" is noted as a problem. A missing attribute is noted only
// when whenMissing has a text, so callers pass nullptr for the ones a device may lack.
std::optional<unsigned> SysfsCapture::ReadHex(const std::string& dir, const char* name, size_t digits, bool prefixed,
                                              const char* whenMissing) {
  std::string text;
  const SysfsTree::Read read = m_tree.ReadAttribute(dir, name, text);
  if (read == SysfsTree::Read::kMissing && whenMissing) m_tree.AddProblem(Within(dir, name), whenMissing);
  if (read != SysfsTree::Read::kOk) return std::nullopt;
  std::string_view digitsText = text;
  if (prefixed && (digitsText.size() < 2 || digitsText[0] != '0' || (digitsText[1] != 'x' && digitsText[1] != 'X'))) {
    // Without the prefix the view is emptied, so the parse below fails and the usual problem is
    // noted with the full original text.
    digitsText = std::string_view();
  } else if (prefixed) {
    digitsText.remove_prefix(2);
  }
  const std::optional<unsigned> value = ParseHexDigits(digitsText, digits, digits);
  if (!value) {
    m_tree.AddProblem(Within(dir, name), "holds \"" + PrintableText(text.substr(0, 40)) + "\", not " +
                                             (prefixed ? "0x and " : "") + std::to_string(digits) + " hex digits");
  }
  return value;
}

// Malformed content is noted, but a missing attribute is not; a caller that must have the
// attribute tests for it separately, as ReadInterfaces does for "type".
std::optional<unsigned> SysfsCapture::ReadNumber(const std::string& dir, const char* name) {
  std::string text;
  if (m_tree.ReadAttribute(dir, name, text) != SysfsTree::Read::kOk) return std::nullopt;
  const std::optional<unsigned> value = ParseDecimal(text);
  if (!value) {
    m_tree.AddProblem(Within(dir, name), "holds \"" + PrintableText(text.substr(0, 40)) + "\", not a decimal number");
  }
  return value;
}

std::optional<std::string> SysfsCapture::ReadText(const std::string& dir, const char* name) {
  std::string text;
  // An empty attribute counts as absent, so the fallbacks of the callers apply to it too.
  if (m_tree.ReadAttribute(dir, name, text) != SysfsTree::Read::kOk || text.empty()) return std::nullopt;
  return PrintableText(text);
}

// The name of the driver bound to a device, and the version its module shows.
std::optional<std::string> SysfsCapture::DriverOf(const std::string& dir, std::optional<std::string>* version) {
  // The link leads to the driver's directory, whose last path part is its name:
  // bus/pci/drivers/igb gives "igb". A device with no driver bound has no such link.
  const std::optional<std::string> driver = m_tree.Follow(dir, "driver");
  if (!driver || driver->empty()) return std::nullopt;
  if (version) {
    // A driver built into the kernel may have no module link; the version then stays unset and the
    // driver's name is still returned.
    if (const std::optional<std::string> module = m_tree.Follow(*driver, "module")) {
      *version = ReadText(*module, "version");
    }
  }
  return PrintableText(BaseName(*driver));
}

// Instance identifiers are unique on a sound host; a tree that makes two
// alike keeps both, the second told apart by its path.
std::string SysfsCapture::Unique(std::string instanceId, const std::string& path) {
  // The longer identifier is entered as well, so later ones are checked against it. Callers pass
  // items in path order, so of two that clash the one with the earlier path keeps the plain form.
  if (!m_usedIds.insert(instanceId).second) {
    instanceId += "&" + NameHash8(path);
    m_usedIds.insert(instanceId);
  }
  return instanceId;
}

void SysfsCapture::ReadPciFunctions() {
  // The entries here are links named by address; the real directories they lead to, nested bridge
  // by bridge, are what later shows which function sits below which.
  const std::optional<std::string> dir = m_tree.Resolve("bus/pci/devices");
  if (!dir) return;  // a host without PCI
  for (const std::string& name : m_tree.List(*dir)) {
    const std::string listed = Within(*dir, name);
    // Counts the functions kept, so entries skipped below do not use up the bound.
    if (m_functions.size() == kMaxPciFunctions) {
      m_tree.AddProblem(
          *dir, "lists more than " + std::to_string(kMaxPciFunctions) + " PCI functions; the rest are left out");
      break;
    }
    PciFunction function;
    if (!ParsePciAddress(name, function.address)) {
      m_tree.AddProblem(listed, "is not named as a PCI function (DDDD:BB:DD.F); left out");
      continue;
    }
    const std::optional<std::string> path = m_tree.Follow(*dir, name);
    if (!path) continue;
    // The address was parsed from the link's name while the attributes come from its target; if
    // the two differed, the record would mix two devices.
    if (BaseName(*path) != name) {
      m_tree.AddProblem(listed,
                        "leads to " + PrintableText(BaseName(*path)) + ", not to a function of its name; left out");
      continue;
    }
    function.path = *path;
    // Both ids are read before either is tested, so a function lacking both gets both problems
    // noted.
    const std::optional<unsigned> vendor = ReadHex(*path, "vendor", 4, true, "is missing; the function is left out");
    const std::optional<unsigned> device = ReadHex(*path, "device", 4, true, "is missing; the function is left out");
    if (!vendor || !device) continue;
    function.vendor = *vendor;
    function.device = *device;
    // From here on a missing attribute is normal and reads as 0; a bridge without subsystem ids
    // thus gets SUBSYS_00000000 in its hardware ids.
    function.subsystemVendor = ReadHex(*path, "subsystem_vendor", 4, true, nullptr).value_or(0);
    function.subsystemDevice = ReadHex(*path, "subsystem_device", 4, true, nullptr).value_or(0);
    function.revision = ReadHex(*path, "revision", 2, true, nullptr).value_or(0);
    function.classCode = ReadHex(*path, "class", 6, true, nullptr).value_or(0);
    function.driver = DriverOf(*path);
    // The kernel puts a physfn link on SR-IOV virtual functions, pointing to the physical one.
    // DriverKeyOf turns the flag into another lower range.
    function.virtualFunction = m_tree.Has(*path, "physfn");
    m_functions.push_back(std::move(function));
  }
  // A path sorts before any longer path that begins with it, so parents come before children,
  // which LinkPciFunctions relies on. The index map is built after the sort because sorting moves
  // the records.
  std::sort(m_functions.begin(), m_functions.end(),
            [](const PciFunction& a, const PciFunction& b) { return a.path < b.path; });
  for (size_t i = 0; i < m_functions.size(); ++i) m_functionByPath.emplace(m_functions[i].path, i);
}

// Each function hangs from the function above it on its path (a root port,
// a switch port, a bridge) or from the root bus its path starts at.
void SysfsCapture::LinkPciFunctions() {
  std::map<std::pair<uint32_t, unsigned>, std::string> rootPaths;
  for (PciFunction& function : m_functions) {
    // The function's own bus stands in when the climb finds neither a function nor a root bus
    // directory; rootPath then stays empty.
    function.root = {function.address.domain, function.address.bus};
    std::string rootPath;
    // The nearest match ends the climb. From devices/pci0000:00/0000:00:1c.0/0000:02:00.0 it stops
    // at 0000:00:1c.0; from a function under a nested pci10000:00 it stops at that inner root bus
    // and not at the controller above it.
    for (std::string up = ParentPath(function.path); !up.empty(); up = ParentPath(up)) {
      if (const auto found = m_functionByPath.find(up); found != m_functionByPath.end()) {
        function.parent = found->second;
        break;
      }
      uint32_t domain = 0;
      unsigned bus = 0;
      if (ParseRootBus(BaseName(up), domain, bus)) {
        function.root = {domain, bus};
        rootPath = up;
        break;
      }
    }
    if (!function.parent) rootPaths.emplace(function.root, rootPath);
  }
  unsigned index = 0;
  // Root buses are numbered after all have been gathered, in order of domain and bus: 0000:00 gets
  // 0 and 0000:80 gets 1, whatever order their functions came in.
  for (const auto& [key, path] : rootPaths) {
    RootComplex& root = m_roots[key];
    root.path = path;
    root.instanceId = "ACPI\\PNP0A08\\" + std::to_string(index++);
    m_usedIds.insert(root.instanceId);
  }
  // Needs the root identifiers from above and, through the path order, a parent whose level, slots
  // and identifier are already filled in.
  for (PciFunction& function : m_functions) {
    // Device in the upper five bits, function in the lower three: 1c.0 gives E0 and 00.1 gives 01.
    const std::string slot = Hex(function.address.device << 3 | function.address.function, 2);
    std::string parentId;
    if (function.parent) {
      const PciFunction& parent = m_functions[*function.parent];
      function.level = parent.level + 1;
      // With 02:00.0 below 1c.0 this gives 00E0. Past eight functions the farthest ancestors are
      // cut off; the parent's hash in the identifier still tells such branches apart.
      function.slots = (slot + parent.slots).substr(0, kMaxSlotDigits);
      parentId = parent.instanceId;
    } else {
      function.level = 3;
      function.slots = slot;
      parentId = m_roots[function.root].instanceId;
    }
    // The most specific hardware id, then level, hash of the parent's identifier, domain and
    // slots. For the example above the last part reads 4&, eight hash digits, &0&00E0.
    function.instanceId = Unique(PciHardwareIds(function).front() + "\\" + std::to_string(function.level) + "&" +
                                     NameHash8(parentId) + "&" + Hex(function.address.domain, 1) + "&" + function.slots,
                                 function.path);
  }
  // A root bus can itself sit below a PCI function (a volume management device).
  for (auto& [key, root] : m_roots) {
    // Runs after the functions are named, since it may copy one of their identifiers. An empty
    // root path has no parent path, so the loop is skipped and the fixed node stays the parent.
    root.parent = kPlatformAcpi;
    for (std::string up = ParentPath(root.path); !up.empty(); up = ParentPath(up)) {
      if (const auto found = m_functionByPath.find(up); found != m_functionByPath.end()) {
        root.parent = m_functions[found->second].instanceId;
        break;
      }
    }
  }
}

void SysfsCapture::ReadInterfaces(const std::string& netDir) {
  for (const std::string& name : m_tree.List(netDir)) {
    if (m_interfaces.size() == kMaxInterfaces) {
      m_tree.AddProblem(netDir,
                        "lists more than " + std::to_string(kMaxInterfaces) + " interfaces; the rest are left out");
      break;
    }
    const std::optional<std::string> path = m_tree.Follow(netDir, name);
    if (!path) continue;
    NetInterface net;
    net.name = PrintableText(name);
    net.path = *path;
    net.type = ReadNumber(*path, "type");
    // ReadNumber has already noted a malformed type, so this adds a problem only when the
    // attribute is not there.
    if (!net.type && !m_tree.Has(*path, "type")) m_tree.AddProblem(Within(*path, "type"), "is missing");
    net.devicePort = ReadNumber(*path, "dev_port").value_or(0);
    net.addressAssignType = ReadNumber(*path, "addr_assign_type");
    net.address = ReadText(*path, "address").value_or("");
    std::string uevent;
    if (m_tree.ReadAttribute(*path, "uevent", uevent) == SysfsTree::Read::kOk) {
      // The added newlines let the search match DEVTYPE as a whole key on the first line too, and
      // give the last line an end. The 9 below is the length of the newline and "DEVTYPE=".
      const std::string lines = "\n" + uevent + "\n";
      const size_t at = lines.find("\nDEVTYPE=");
      if (at != std::string::npos) {
        const size_t start = at + 9;
        net.deviceType = PrintableText(lines.substr(start, lines.find('\n', start) - start));
      }
    }
    // Any one of three signs is enough, as drivers differ in which of them they show; the result
    // selects the upper range in DriverKeyOf.
    net.wireless = m_tree.Has(*path, "wireless") || m_tree.Has(*path, "phy80211") || net.deviceType == "wlan";
    // The kernel gives this link to interfaces backed by a device, so its absence is what marks a
    // software interface in PlaceInterface.
    net.device = m_tree.Follow(*path, "device");
    if (net.device) net.driver = DriverOf(*net.device, &net.driverVersion);
    m_interfaces.push_back(std::move(net));
    // The interface is stored first because its index is what gets recorded on the owning function
    // or USB device.
    PlaceInterface(m_interfaces.size() - 1);
  }
}

// What an interface is: on a PCI function or a USB device (the nearest on
// its device's path), on another bus, or a software interface of a kind.
void SysfsCapture::PlaceInterface(size_t index) {
  // The reference stays valid throughout: AddUsbDevice grows m_usb, not m_interfaces.
  NetInterface& net = m_interfaces[index];
  if (net.device) {
    net.kind = Kind::kOtherBus;
    size_t depth = 0;
    // Nearest first matters for USB: from .../0000:00:14.0/usb1/1-4/1-4:1.0 the climb meets the
    // device 1-4 before the controller 0000:00:14.0. A virtio interface has no USB device on its
    // path and reaches the PCI function above it.
    for (std::string up = *net.device; !up.empty() && depth < SysfsTree::kMaxDepth; up = ParentPath(up), ++depth) {
      if (const auto found = m_functionByPath.find(up); found != m_functionByPath.end()) {
        net.kind = Kind::kPci;
        net.owner = found->second;
        m_functions[net.owner].interfaces.push_back(index);
        return;
      }
      if (IsUsbDevice(up)) {
        net.kind = Kind::kUsb;
        net.owner = AddUsbDevice(up, 0);
        m_usb[net.owner].interfaces.push_back(index);
        return;
      }
    }
    return;
  }
  // Tested from the surest sign down, the link type first and then the kernel's directories or
  // DEVTYPE. What matches nothing, such as a veth pair, keeps kVirtual.
  if (net.type == kArphrdLoopback) {
    net.kind = Kind::kLoopback;
  } else if (m_tree.Has(net.path, "bonding") || net.deviceType == "bond") {
    net.kind = Kind::kBond;
  } else if (net.deviceType == "vlan") {
    net.kind = Kind::kVlan;
  } else if (m_tree.Has(net.path, "bridge") || net.deviceType == "bridge") {
    net.kind = Kind::kBridge;
  } else if (m_tree.Has(net.path, "tun_flags")) {
    net.kind = Kind::kTun;
  }
}

bool SysfsCapture::IsUsbDevice(const std::string& path) const {
  // A colon marks one interface of a USB device, as in 1-4:1.0; the device itself is the directory
  // 1-4 above it.
  return BaseName(path).find(':') == std::string::npos && m_tree.Has(path, "idVendor") && m_tree.Has(path, "idProduct");
}

// The USB device at path and the hubs above it, up to the root hub.
size_t SysfsCapture::AddUsbDevice(const std::string& path, size_t depth) {
  // Several interfaces can share a device, and several devices a hub, so a path already recorded
  // returns its index instead of a second record.
  if (const auto found = m_usbByPath.find(path); found != m_usbByPath.end()) return found->second;
  UsbDevice device;
  device.path = path;
  device.vendor = ReadHex(path, "idVendor", 4, false, nullptr).value_or(0);
  device.product = ReadHex(path, "idProduct", 4, false, nullptr).value_or(0);
  device.revision = ReadHex(path, "bcdDevice", 4, false, nullptr).value_or(0);
  device.name = ReadText(path, "product");
  device.manufacturer = ReadText(path, "manufacturer");
  device.driver = DriverOf(path);
  device.deviceNumber = ReadNumber(path, "devnum").value_or(0);
  const std::string base = BaseName(path);
  device.rootHub = base.compare(0, 3, "usb") == 0;
  // "version" holds the USB version, " 3.00" or " 2.00".
  const std::string version = ReadText(path, "version").value_or("");
  // Skips the padding, so " 3.20" counts as USB 3 and " 2.10" does not. This decides between
  // ROOT_HUB30 and ROOT_HUB20 for a root hub.
  const size_t major = version.find_first_not_of(' ');
  device.superSpeed = major != std::string::npos && version[major] >= '3' && version[major] <= '9';
  // The port follows the last dot or dash: "1-4" is port 4 of the root hub and "1-4.2" is port 2
  // of the hub at 1-4. A root hub has no port and keeps 0.
  const size_t separator = base.find_last_of(".-");
  if (!device.rootHub && separator != std::string::npos) {
    device.port = ParseDecimal(std::string_view(base).substr(separator + 1)).value_or(0);
  }
  // Stops at the first PCI function or USB device above. Once the depth bound is reached, USB
  // parents are no longer looked for, which ends the recursion.
  for (std::string up = ParentPath(path); !up.empty(); up = ParentPath(up)) {
    if (const auto found = m_functionByPath.find(up); found != m_functionByPath.end()) {
      device.parentFunction = found->second;
      break;
    }
    if (depth < SysfsTree::kMaxDepth && IsUsbDevice(up)) {
      // The recursion may append hubs to m_usb. The record being built is still a local, so that
      // growth cannot move it, and its own index is taken after the push below.
      device.parentUsb = AddUsbDevice(up, depth + 1);
      break;
    }
  }
  m_usb.push_back(std::move(device));
  m_usbByPath.emplace(path, m_usb.size() - 1);
  return m_usb.size() - 1;
}

// Instance identifiers from the parent's, parents first (in path order).
void SysfsCapture::NameUsbDevices() {
  // Positions are sorted instead of m_usb itself, because owner and parentUsb hold indexes into it
  // that a reordering would break.
  std::vector<size_t> order(m_usb.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [this](size_t a, size_t b) { return m_usb[a].path < m_usb[b].path; });
  for (const size_t i : order) {
    UsbDevice& device = m_usb[i];
    std::string parentId;
    // 4 without a known parent, 5 below any hub however deep, else one more than the controller: a
    // controller at level 3 gives its root hub 4 and the devices under that hub 5.
    unsigned level = 4;
    if (device.parentUsb) {
      parentId = m_usb[*device.parentUsb].instanceId;
      level = 5;
    } else if (device.parentFunction) {
      parentId = m_functions[*device.parentFunction].instanceId;
      level = m_functions[*device.parentFunction].level + 1;
    }
    const std::string head = device.rootHub ? std::string("USB\\ROOT_HUB") + (device.superSpeed ? "30" : "20")
                                            : "USB\\VID_" + Hex(device.vendor, 4) + "&PID_" + Hex(device.product, 4);
    // A device on port 4 of a hub gets USB\VID_1234&PID_5678\5&, eight hash digits, &0&4. Equal
    // devices differ by port or by the parent's hash.
    device.instanceId =
        Unique(head + "\\" + std::to_string(level) + "&" + NameHash8(parentId) + "&0&" + std::to_string(device.port),
               device.path);
  }
}

// From the most specific to the most general; the first also begins the instance identifier, so
// the order must stay. The subsystem's device comes before its vendor: device 0001 of vendor 8086
// is SUBSYS_00018086.
std::vector<std::string> SysfsCapture::PciHardwareIds(const PciFunction& function) const {
  const std::string device = "PCI\\VEN_" + Hex(function.vendor, 4) + "&DEV_" + Hex(function.device, 4);
  const std::string subsystem =
      device + "&SUBSYS_" + Hex(function.subsystemDevice, 4) + Hex(function.subsystemVendor, 4);
  return {subsystem + "&REV_" + Hex(function.revision, 2), subsystem, device + "&CC_" + Hex(function.classCode, 6),
          device + "&CC_" + Hex(function.classCode >> 8, 4)};
}

std::string SysfsCapture::PciDescription(const PciFunction& function) const {
  // The casts lose nothing, since ReadHex took exactly four digits for both ids.
  if (const auto name =
          m_names.Device(static_cast<uint16_t>(function.vendor), static_cast<uint16_t>(function.device))) {
    return *name;
  }
  char text[40];
  std::snprintf(text, sizeof(text), "PCI device %04x:%04x", function.vendor, function.device);
  return text;
}

MachineNode SysfsCapture::PciNode(const PciFunction& function) const {
  MachineNode node;
  node.instanceId = function.instanceId;
  // at() cannot fail here: LinkPciFunctions entered a root for each function without a parent.
  node.parent = function.parent ? m_functions[*function.parent].instanceId : m_roots.at(function.root).instanceId;
  node.description = PciDescription(function);
  node.hardwareIds = PciHardwareIds(function);
  const std::string vendor = "PCI\\VEN_" + Hex(function.vendor, 4);
  const std::string device = vendor + "&DEV_" + Hex(function.device, 4);
  const std::string classCode = Hex(function.classCode, 6), subclass = Hex(function.classCode >> 8, 4);
  // Again from narrow to broad, ending with the class alone; the shorter class form drops the
  // programming interface, so 020000 becomes 0200.
  node.compatibleIds = {device + "&REV_" + Hex(function.revision, 2),
                        device,
                        vendor + "&CC_" + classCode,
                        vendor + "&CC_" + subclass,
                        vendor,
                        "PCI\\CC_" + classCode,
                        "PCI\\CC_" + subclass};
  node.service = function.driver;
  // A function without a driver stays without a class. If it carries an interface,
  // AddInterfaceNodes replaces the class with the network class.
  if (function.driver) node.setupClass = ClassOfPciFunction(function.classCode);
  node.manufacturer = m_names.Vendor(static_cast<uint16_t>(function.vendor));
  const PciAddress& at = function.address;
  // Numbers are decimal here although sysfs names them in hex: 0000:3b:00.1 reads "PCI bus 59,
  // device 0, function 1". The segment is named only when it is not 0.
  node.location = (at.domain ? "PCI segment " + std::to_string(at.domain) + ", bus " : std::string("PCI bus ")) +
                  std::to_string(at.bus) + ", device " + std::to_string(at.device) + ", function " +
                  std::to_string(at.function);
  node.busNumber = at.bus;
  return node;
}

MachineNode SysfsCapture::UsbNode(const UsbDevice& device) const {
  MachineNode node;
  node.instanceId = device.instanceId;
  if (device.parentUsb) {
    node.parent = m_usb[*device.parentUsb].instanceId;
  } else if (device.parentFunction) {
    node.parent = m_functions[*device.parentFunction].instanceId;
  } else {
    node.parent = kPlatformAcpi;
  }
  if (device.rootHub) {
    const std::string hub = std::string("USB\\ROOT_HUB") + (device.superSpeed ? "30" : "20");
    node.description = std::string("USB Root Hub (USB ") + (device.superSpeed ? "3.0)" : "2.0)");
    // A root hub is part of its controller, so its specific ids carry the controller's vendor,
    // device and revision. Without a PCI controller the general id added below is the only one.
    if (device.parentFunction) {
      const PciFunction& controller = m_functions[*device.parentFunction];
      const std::string ids = hub + "&VID" + Hex(controller.vendor, 4) + "&PID" + Hex(controller.device, 4);
      node.hardwareIds = {ids + "&REV" + Hex(controller.revision, 4), ids};
    }
    node.hardwareIds.push_back(hub);
  } else {
    const std::string ids = "USB\\VID_" + Hex(device.vendor, 4) + "&PID_" + Hex(device.product, 4);
    node.hardwareIds = {ids + "&REV_" + Hex(device.revision, 4), ids};
    char fallback[40];
    std::snprintf(fallback, sizeof(fallback), "USB device %04x:%04x", device.vendor, device.product);
    node.description = device.name.value_or(fallback);
    node.manufacturer = device.manufacturer;
    if (device.parentUsb) {
      // The hub's number is its device number on the bus, as the kernel gave it.
      char location[48];
      // The remainders keep both numbers to four digits: port 4 of hub 1 reads
      // Port_#0004.Hub_#0001.
      std::snprintf(location, sizeof(location), "Port_#%04u.Hub_#%04u", device.port % 10000,
                    m_usb[*device.parentUsb].deviceNumber % 10000);
      node.location = location;
    }
  }
  node.service = device.driver;
  node.setupClass = kUsbClass;
  return node;
}

// The name an adapter identifier is made from: what stays when the host is
// captured again (its PCI address, its permanent address, its name). Two
// interfaces that would share one (dongles sold with one address) are told
// apart by their paths.
std::string SysfsCapture::Identity(const NetInterface& net, size_t portOfDevice) {
  // Type 0 means that the address is the hardware's own; random or borrowed ones may change
  // between captures. An address of zeros and colons alone identifies nothing, and an unreadable
  // type counts as not permanent.
  const bool permanentAddress =
      net.addressAssignType == 0u && !net.address.empty() && net.address.find_first_not_of("0:") != std::string::npos;
  std::string identity;
  // A PCI adapter goes by its slot even when it has a permanent address, so a card replaced in the
  // same slot keeps the identifier.
  if (net.kind == Kind::kPci) {
    const PciAddress& at = m_functions[net.owner].address;
    char text[48];
    std::snprintf(text, sizeof(text), "pci:%04x:%02x:%02x.%x", at.domain, at.bus, at.device, at.function);
    identity = text;
  } else if ((net.kind == Kind::kUsb || net.kind == Kind::kOtherBus) && permanentAddress) {
    // With a permanent address, a dongle keeps its identifier when moved to another port; without
    // one the device path below is used and the port counts.
    identity = "address:" + net.address;
  } else if (net.kind == Kind::kUsb || net.kind == Kind::kOtherBus) {
    identity = "device:" + net.device.value_or("");
  } else {
    identity = "interface:" + net.name;
  }
  // The first interface of a device has no suffix and the next ones get #1, #2 and so on. Ports of
  // one function would otherwise share its address.
  if (portOfDevice > 0) identity += "#" + std::to_string(portOfDevice);
  if (!m_usedIdentities.insert(identity).second) {
    identity += "@" + net.path;
    m_usedIdentities.insert(identity);
  }
  return identity;
}

DriverKey SysfsCapture::DriverKeyOf(const NetInterface& net, const std::string& description,
                                    const std::string& identity) const {
  DriverKey key;
  key.netCfgInstanceId = NameUuid(identity);
  key.description = description;
  key.driverVersion = net.driverVersion;
  // The kind is tested first because owner indexes m_functions only for kPci.
  const bool virtualFunction = net.kind == Kind::kPci && m_functions[net.owner].virtualFunction;
  if (net.type == kArphrdEther) {
    key.lowerRange = virtualFunction ? "iovvf" : "ethernet";
  } else if (net.type == kArphrdIeee1394) {
    key.lowerRange = "ethernet";  // as Windows binds its 1394 net adapter; "ndis1394" above says what it is
  } else {
    key.lowerRange = LinkTypeName(net.type);
  }
  // Wireless is tested first, as such interfaces commonly report the Ethernet link type and would
  // otherwise get "ndis5".
  key.upperRange = net.wireless ? "wifipro" : net.type == kArphrdIeee1394 ? "ndis1394" : "ndis5";
  return key;
}

// The first interface of a device goes on its node; more interfaces of the
// same device (ports of one function) become nodes below it.
void SysfsCapture::AddInterfaceNodes(MachineNode node, const std::vector<size_t>& interfaces,
                                     std::vector<MachineNode>& nodes) {
  std::vector<size_t> order = interfaces;
  // Ordered by port number, then by name where drivers leave the port at 0. The order decides
  // which interface gets the device's node and which #n goes into the identity. Names compare as
  // text, so eth10 comes before eth2.
  std::sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    const NetInterface &x = m_interfaces[a], &y = m_interfaces[b];
    return std::tie(x.devicePort, x.name) < std::tie(y.devicePort, y.name);
  });
  const std::string deviceId = node.instanceId;
  for (size_t k = 0; k < order.size(); ++k) {
    const NetInterface& net = m_interfaces[order[k]];
    // Each port starts as a copy of the device's node, so it shares the hardware ids, description
    // and location; what follows overrides the rest.
    MachineNode port = node;
    if (k > 0) {
      // The second interface of a device becomes &PORT1 and hangs from the device's node, not from
      // the device's parent.
      port.instanceId = deviceId + "&PORT" + std::to_string(k);
      port.parent = deviceId;
    }
    port.setupClass = kNetClass;
    // The interface's device can be a child of this one with a driver of its own, as with virtio,
    // and that driver is the one named.
    if (net.driver) port.service = net.driver;
    port.friendlyName = net.name;
    port.driverKey = DriverKeyOf(net, port.description, Identity(net, k));
    nodes.push_back(std::move(port));
  }
  // A device without interfaces still gets its node, unchanged, so that bridges and hubs remain as
  // parents in the tree.
  if (order.empty()) nodes.push_back(std::move(node));
}

std::vector<MachineNode> SysfsCapture::Nodes() {
  std::vector<MachineNode> nodes;
  MachineNode host;
  host.instanceId = kPlatformRoot;
  host.description = "Linux host";
  host.hardwareIds = {"acpiapic"};
  host.setupClass = kComputerClass;
  nodes.push_back(host);
  MachineNode acpi;
  acpi.instanceId = kPlatformAcpi;
  acpi.parent = kPlatformRoot;
  acpi.description = "ACPI system";
  acpi.hardwareIds = {"ACPI_HAL\\PNP0C08", "*PNP0C08"};
  acpi.service = "ACPI";
  acpi.setupClass = kSystemClass;
  nodes.push_back(acpi);
  // Root buses are written before the functions, even one that sits below a function; the "Parent"
  // value makes the link, not the order.
  for (const auto& [key, root] : m_roots) {
    MachineNode node;
    node.instanceId = root.instanceId;
    node.parent = root.parent;
    node.description = "PCI Express Root Complex";
    node.hardwareIds = {"ACPI\\PNP0A08", "*PNP0A08"};
    node.compatibleIds = {"*PNP0A03"};
    node.service = "pci";
    node.setupClass = kSystemClass;
    node.busNumber = key.second;
    nodes.push_back(node);
  }
  for (const PciFunction& function : m_functions) AddInterfaceNodes(PciNode(function), function.interfaces, nodes);
  std::vector<const UsbDevice*> usb;
  for (const UsbDevice& device : m_usb) usb.push_back(&device);
  // Pointers are fine here, as m_usb no longer grows; the path order puts hubs before the devices
  // on them.
  std::sort(usb.begin(), usb.end(), [](const UsbDevice* a, const UsbDevice* b) { return a->path < b->path; });
  for (const UsbDevice* device : usb) AddInterfaceNodes(UsbNode(*device), device->interfaces, nodes);

  // Numbers the interfaces that have no PCI or USB node, in the order of m_interfaces:
  // ROOT\NET\0000, ROOT\NET\0001 and so on. Adding or removing one can shift the others, but their
  // adapter identifiers come from Identity and not from this number.
  unsigned software = 0;
  for (const NetInterface& net : m_interfaces) {
    if (net.kind == Kind::kPci || net.kind == Kind::kUsb) continue;
    // Must have an entry for each kind that passes the test above; at() throws for a missing one,
    // so a new Kind needs a line here.
    static const std::map<Kind, std::pair<const char*, const char*>> kSoftware = {
        {Kind::kOtherBus, {"linux_net", "Network interface"}},
        {Kind::kLoopback, {"linux_loopback", "Loopback interface"}},
        {Kind::kBond, {"linux_bond", "Bonding interface"}},
        {Kind::kVlan, {"linux_vlan", "VLAN interface"}},
        {Kind::kBridge, {"linux_bridge", "Bridge"}},
        {Kind::kTun, {"linux_tun", "TUN/TAP interface"}},
        {Kind::kVirtual, {"linux_virtual", "Virtual interface"}},
    };
    const auto& [hardwareId, description] = kSoftware.at(net.kind);
    MachineNode node;
    char index[16];
    std::snprintf(index, sizeof(index), "%04u", software++);
    node.instanceId = std::string("ROOT\\NET\\") + index;
    node.description = description;
    // Goes in first, ahead of the Linux-specific id.
    if (net.kind == Kind::kBond || net.kind == Kind::kVlan) node.hardwareIds.push_back(kTeamOrVlanHardwareId);
    node.hardwareIds.push_back(hardwareId);
    node.setupClass = kNetClass;
    if (net.kind == Kind::kLoopback) node.service = kLoopbackService;
    if (net.kind == Kind::kOtherBus) node.service = net.driver;
    node.friendlyName = net.name;
    node.driverKey = DriverKeyOf(net, description, Identity(net, 0));
    nodes.push_back(std::move(node));
  }
  return nodes;
}

MachineCapture SysfsCapture::Run() {
  MachineCapture capture;
  // If the tree does not open, the steps are skipped and the result carries just the problems
  // noted so far.
  if (m_tree.Open(m_root)) {
    const std::optional<std::string> netDir = m_tree.Resolve("class/net");
    if (!netDir) {
      m_tree.AddProblem("class/net", "is missing: this is not a sysfs tree");
    } else {
      // The order is fixed: linking needs the sorted functions, interfaces look functions up by
      // path, USB names build on the functions' identifiers, and Nodes needs all the names.
      ReadPciFunctions();
      LinkPciFunctions();
      ReadInterfaces(*netDir);
      NameUsbDevices();
      capture.nodes = Nodes();
      // Set even when problems were noted: entries that could not be used were left out and the
      // rest was captured.
      capture.captured = true;
      capture.pciFunctions = static_cast<unsigned>(m_functions.size());
      capture.usbDevices = static_cast<unsigned>(m_usb.size());
      capture.interfaces = static_cast<unsigned>(m_interfaces.size());
    }
  }
  // Copied last and on every path, so that problems from each step are included.
  capture.problems = m_tree.Problems();
  capture.problemCount = m_tree.ProblemCount();
  return capture;
}

}  // namespace

MachineCapture CaptureMachine(const std::string& root, const PciIds& names) { return SysfsCapture(root, names).Run(); }
