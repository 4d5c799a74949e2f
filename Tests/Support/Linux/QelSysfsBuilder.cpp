/*
 * Writes a sysfs-like tree of folders, small text files and relative links below one root. The
 * device methods return the path of the folder they made, relative to the root, and the caller
 * passes it on as the parent of the next device, so the nesting of folders is the hardware
 * topology. All of them write through Attribute and Link, which create absent folders on demand.
 */
#include "QelSysfsBuilder.h"

#include <cstdio>
#include <fstream>

namespace {

// The width counts digits without the 0x: Hex(0x020000, 6) gives 0x020000, not 0x20000.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%0*x", digits, value);
  return text;
}

// An empty dir must not yield a leading slash: joining an absolute path to m_root would discard
// the root.
std::string Within(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

}  // namespace

// These folders exist even when no device is added, so an empty machine can still be listed.
QelSysfsBuilder::QelSysfsBuilder(std::filesystem::path root) : m_root(std::move(root)) {
  std::filesystem::create_directories(m_root / "bus/pci/devices");
  std::filesystem::create_directories(m_root / "class/net");
  std::filesystem::create_directories(m_root / "devices/virtual/net");
}

std::string QelSysfsBuilder::RootBus(unsigned domain, unsigned bus) {
  char name[32];
  std::snprintf(name, sizeof(name), "devices/pci%04x:%02x", domain, bus);
  std::filesystem::create_directories(m_root / name);
  return name;
}

std::string QelSysfsBuilder::PciFunction(const std::string& parent, const std::string& address,
                                         const QelPciFunctionSpec& spec) {
  const std::string path = Within(parent, address);
  Attribute(path + "/vendor", Hex(spec.vendor, 4));
  Attribute(path + "/device", Hex(spec.device, 4));
  Attribute(path + "/subsystem_vendor", Hex(spec.subsystemVendor, 4));
  Attribute(path + "/subsystem_device", Hex(spec.subsystemDevice, 4));
  Attribute(path + "/revision", Hex(spec.revision, 2));
  Attribute(path + "/class", Hex(spec.classCode, 6));
  // Devices nest by topology, but this folder is flat, so the link is named by address alone.
  Link("bus/pci/devices/" + address, path);
  if (!spec.driver.empty()) Driver(path, "pci", spec.driver);
  return path;
}

std::string QelSysfsBuilder::Bridge(const std::string& parent, const std::string& address, unsigned device) {
  QelPciFunctionSpec bridge;
  bridge.vendor = bridge.subsystemVendor = kHalvexVendor;
  bridge.device = device;
  bridge.subsystemDevice = 0;
  bridge.classCode = 0x060400;
  bridge.driver = "pcieport";
  return PciFunction(parent, address, bridge);
}

// Unlike the PCI attributes, the ids are four hex digits without 0x, and the device number is
// decimal.
std::string QelSysfsBuilder::UsbDevice(const std::string& parent, const std::string& name, unsigned vendor,
                                       unsigned product, unsigned deviceNumber, const std::string& version) {
  const std::string path = Within(parent, name);
  char id[8];
  std::snprintf(id, sizeof(id), "%04x", vendor);
  Attribute(path + "/idVendor", id);
  std::snprintf(id, sizeof(id), "%04x", product);
  Attribute(path + "/idProduct", id);
  Attribute(path + "/bcdDevice", "0100");
  Attribute(path + "/devnum", std::to_string(deviceNumber));
  Attribute(path + "/version", version);
  Driver(path, "usb", "usb");
  return path;
}

std::string QelSysfsBuilder::NetInterface(const std::string& device, const std::string& name, unsigned type) {
  const std::string path = (device.empty() ? std::string("devices/virtual") : device) + "/net/" + name;
  // Counted before use, so the first interface has index 1. The counter also fills the last two
  // address bytes: interface 258 gets 02:51:e0:00:01:02.
  ++m_interfaces;
  char address[32];
  std::snprintf(address, sizeof(address), "02:51:e0:00:%02x:%02x", m_interfaces >> 8 & 0xFF, m_interfaces & 0xFF);
  Attribute(path + "/type", std::to_string(type));
  Attribute(path + "/address", type == 772 ? "00:00:00:00:00:00" : address);
  Attribute(path + "/addr_assign_type", device.empty() ? "3" : "0");
  Attribute(path + "/dev_port", "0");
  Attribute(path + "/uevent", "INTERFACE=" + name + "\nIFINDEX=" + std::to_string(m_interfaces));
  // Only an interface on a device gets this link; a software one has no device to point at.
  if (!device.empty()) Link(path + "/device", device);
  Link("class/net/" + name, path);
  return path;
}

// Replaces any earlier content and ends the text with a newline. Folders are made only after a
// failed open, which spares a check for each later file in the same folder; the second open clears
// the stream's failed state.
void QelSysfsBuilder::Attribute(const std::string& path, const std::string& text) const {
  std::ofstream file(m_root / path, std::ios::binary | std::ios::trunc);
  if (!file) {  // the first file of its folder
    std::filesystem::create_directories((m_root / path).parent_path());
    file.open(m_root / path, std::ios::binary | std::ios::trunc);
  }
  file << text << "\n";
}

void QelSysfsBuilder::Link(const std::string& path, const std::string& target) const {
  const std::filesystem::path at = m_root / path;
  // Computed from the text of the paths alone, so the target need not exist yet: class/net/eth0 to
  // devices/virtual/net/eth0 becomes ../../devices/virtual/net/eth0.
  const std::filesystem::path text =
      std::filesystem::path(target).lexically_relative(std::filesystem::path(path).parent_path());
  std::error_code error;
  // Creating a symlink fails where an entry exists, so an earlier link is removed first.
  std::filesystem::remove(at, error);
  std::filesystem::create_symlink(text, at, error);
  if (error) {  // the first entry of its folder
    std::filesystem::create_directories(at.parent_path());
    // Without an error code this call throws, so a failure that was not about a missing folder
    // surfaces here.
    std::filesystem::create_symlink(text, at);
  }
}

void QelSysfsBuilder::Driver(const std::string& device, const std::string& bus, const std::string& name,
                             const std::string& version) const {
  const std::string driver = "bus/" + bus + "/drivers/" + name;
  std::error_code ignored;
  std::filesystem::create_directories(m_root / driver, ignored);
  Link(device + "/driver", driver);
  if (!version.empty()) {
    // The attribute creates the module's folder, which the driver's link then points to.
    Attribute("module/" + name + "/version", version);
    Link(driver + "/module", "module/" + name);
  }
}
