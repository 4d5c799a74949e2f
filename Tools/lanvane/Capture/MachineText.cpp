/*
 * Builds the .reg text of a captured machine by joining strings. MachineRegText writes the header,
 * has NodeText write the nodes in turn and ends with the fixed suite settings. The value helpers
 * return finished lines ending in CR LF, so a section is made by appending them to a bracketed key
 * line. One counter, passed to NodeText by reference, numbers the driver keys across the nodes.
 */
#include "MachineText.h"

#include <cstdio>

#include "SysfsTree.h"

namespace {

const char* const kEnumKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\";
const char* const kClassKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\";
const char* const kSuiteSettings =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TAVEK\\Network_Services\\QEL2]\r\n"
    "\"InstalledDir\"=\"C:\\\\Program Files\\\\TAVEK\\\\Network Services\\\\\"\r\n"
    "\"TRACE\"=dword:00000001\r\n";

// Backslash and quote are escaped as .reg strings need: PCI\VEN_1234 is written as
// "PCI\\VEN_1234". Key lines in brackets take no escaping and must not go through here.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : PrintableText(text)) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string StringValue(const char* name, const std::string& text) {
  return Quoted(name) + "=" + Quoted(text) + "\r\n";
}

std::string DwordValue(const char* name, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", value);
  return Quoted(name) + "=dword:" + text + "\r\n";
}

// REG_MULTI_SZ as hex(7): UTF-16LE strings, each ended, and an empty one.
std::string MultiStringValue(const char* name, const std::vector<std::string>& strings) {
  static const char kDigits[] = "0123456789abcdef";
  std::string bytes;
  // Appends one UTF-16LE unit, low byte first: the list {"A"} gives 41,00,00,00,00,00 and an empty
  // list gives 00,00. Bytes from 0x80 up are passed in as '?', since widening single bytes of a
  // UTF-8 sequence would give wrong characters.
  const auto unit = [&bytes](unsigned char c) {
    if (!bytes.empty()) bytes += ',';
    bytes += kDigits[c >> 4];
    bytes += kDigits[c & 15];
    bytes += ",00";
  };
  for (const std::string& text : strings) {
    for (const char c : text) unit(static_cast<unsigned char>(c) < 0x80 ? static_cast<unsigned char>(c) : '?');
    unit(0);
  }
  unit(0);
  return Quoted(name) + "=hex(7):" + bytes + "\r\n";
}

std::string DriverKeyName(unsigned index) {
  char text[16];
  // Index 0 gives the class guid and \0000. StringValue doubles that backslash in the "Driver"
  // value, while the key line keeps it single.
  std::snprintf(text, sizeof(text), "\\%04u", index);
  return kNetClass.guid + std::string(text);
}

std::string NodeText(const MachineNode& node, unsigned& driverKeys) {
  std::string text = "[" + std::string(kEnumKey) + node.instanceId + "]\r\n";
  text += StringValue("DeviceDesc", node.description);
  if (!node.hardwareIds.empty()) text += MultiStringValue("HardwareID", node.hardwareIds);
  if (!node.compatibleIds.empty()) text += MultiStringValue("CompatibleIDs", node.compatibleIds);
  if (node.service) text += StringValue("Service", *node.service);
  if (node.setupClass) {
    text += StringValue("Class", node.setupClass->name);
    text += StringValue("ClassGUID", node.setupClass->guid);
  }
  // The driver key's sections are gathered apart and appended last: a bracketed line here would
  // take the values that follow, such as "Mfg" and "Parent", away from the node's own key.
  std::string driverKey;
  if (node.driverKey) {
    // The counter moves only for nodes that have a driver key, so the numbers run without gaps.
    const std::string name = DriverKeyName(driverKeys++);
    text += StringValue("Driver", name);
    const DriverKey& key = *node.driverKey;
    driverKey = "\r\n[" + std::string(kClassKey) + name + "]\r\n";
    driverKey += StringValue("DriverDesc", key.description);
    if (key.driverVersion) driverKey += StringValue("DriverVersion", *key.driverVersion);
    driverKey += StringValue("NetCfgInstanceId", key.netCfgInstanceId);
    driverKey += "\r\n[" + std::string(kClassKey) + name + "\\Ndi\\Interfaces]\r\n";
    driverKey += StringValue("LowerRange", key.lowerRange);
    driverKey += StringValue("UpperRange", key.upperRange);
  }
  if (node.manufacturer) text += StringValue("Mfg", *node.manufacturer);
  if (node.friendlyName) text += StringValue("FriendlyName", *node.friendlyName);
  if (node.location) text += StringValue("LocationInformation", *node.location);
  if (node.busNumber) text += DwordValue("BusNumber", *node.busNumber);
  if (!node.parent.empty()) text += StringValue("Parent", node.parent);
  return text + driverKey + "\r\n";
}

}  // namespace

std::string MachineRegText(const std::vector<MachineNode>& nodes) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  unsigned driverKeys = 0;
  for (const MachineNode& node : nodes) text += NodeText(node, driverKeys);
  return text + kSuiteSettings;
}
