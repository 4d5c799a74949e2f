// Sysfs trees for the tests and benchmarks of the machine capture: a folder
// laid out as the kernel lays out /sys (device directories under devices/,
// the links of bus/pci/devices and class/net, each device's driver link,
// attribute files), the way udev's own tests ship a sys tree. Paths handed
// in and out are relative to the tree's root. Invented hardware only.
#pragma once

#include <filesystem>
#include <string>

// The invented makers of the sample machines (Samples/README.md).
inline constexpr unsigned kQelNetworksVendor = 0x1E5A;  // "Qel Networks", the suite's own adapters
inline constexpr unsigned kHalvexVendor = 0x7E1A;       // "Halvex Silicon": root ports, bridges, controllers
inline constexpr unsigned kTorvaneVendor = 0x1C5E;      // "Torvane Devices": switches, 1394, driverless parts
inline constexpr unsigned kBrindlowUsbVendor = 0x2E1A;  // "Brindlow": USB hubs and dongles

struct QelPciFunctionSpec {
  unsigned vendor = kQelNetworksVendor, device = 0x0A40;
  unsigned subsystemVendor = kQelNetworksVendor, subsystemDevice = 0x0001;
  unsigned revision = 0x01;
  unsigned classCode = 0x020000;  // an Ethernet controller
  std::string driver = "qelnet";  // empty: no driver bound
};

class QelSysfsBuilder {
 public:
  explicit QelSysfsBuilder(std::filesystem::path root);
  const std::filesystem::path& Root() const { return m_root; }

  // devices/pciDDDD:BB, the directory of a root bus.
  std::string RootBus(unsigned domain, unsigned bus);
  // A PCI function "DDDD:BB:DD.F" below parent (a root bus or a function),
  // its bus/pci/devices link, its id attributes and its driver link.
  std::string PciFunction(const std::string& parent, const std::string& address, const QelPciFunctionSpec& spec);
  // A PCI-to-PCI bridge (a root port, a switch port): class 0x060400, driver "pcieport".
  std::string Bridge(const std::string& parent, const std::string& address, unsigned device = 0x0B10);
  // A USB device ("usb1" for a root hub, "1-4", "1-4.2") below parent, with its number on the bus.
  std::string UsbDevice(const std::string& parent, const std::string& name, unsigned vendor, unsigned product,
                        unsigned deviceNumber, const std::string& version = " 3.00");
  // A network interface on a device's directory, or a software one
  // (devices/virtual/net) when device is empty; its class/net link.
  std::string NetInterface(const std::string& device, const std::string& name, unsigned type = 1);

  // An attribute file (folders above it made as needed).
  void Attribute(const std::string& path, const std::string& text) const;
  // A link at path to target, written relative as sysfs writes its links.
  void Link(const std::string& path, const std::string& target) const;
  // The driver link of a device to bus/BUS/drivers/NAME, the driver's module with a version when given.
  void Driver(const std::string& device, const std::string& bus, const std::string& name,
              const std::string& version = "") const;

 private:
  std::filesystem::path m_root;
  unsigned m_interfaces = 0;
};
