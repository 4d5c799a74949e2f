/*
 * Builds a pretend Windows machine as an ordered list of registry keys and renders it as .reg
 * text. Bridge and Adapter compose the values of one device and pass them to Node, which appends
 * the key and counts it; MultiPortCard stacks two bridges and a row of adapters, and Large repeats
 * that before padding with plain nodes. Counters in the object number bridges, driver keys and
 * made-up GUIDs, so ids depend on the order of calls. Nothing reaches the registry until Install
 * imports the text.
 */
#include "QelMachineBuilder.h"

#include <qel_regfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const std::u16string kEnum = u"SYSTEM\\CurrentControlSet\\Enum\\";
const std::u16string kClass = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";

std::u16string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
  char buffer[128];
  std::snprintf(buffer, sizeof(buffer), format, a, b, c);
  return QelU16(buffer);
}

std::vector<BYTE> Bytes(std::u16string_view chars) {
  std::vector<BYTE> data(chars.size() * sizeof(char16_t));
  std::memcpy(data.data(), chars.data(), data.size());
  return data;
}

// Backslash and quote must be escaped inside a quoted .reg string: C:\Qel becomes "C:\\Qel".
std::string RegString(std::u16string_view text) {
  std::string quoted = "\"";
  for (char c : QelU8(text)) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string RegHex(const std::vector<BYTE>& data) {
  std::string text;
  for (size_t i = 0; i < data.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof(byte), "%02x", data[i]);
    if (i) text += ',';
    text += byte;
  }
  return text;
}

// Picks the notation by type and size. A REG_SZ under two bytes or a REG_DWORD not of four has no
// readable form and falls through to hex(1): or hex(4):, which keeps its exact bytes; REG_MULTI_SZ
// goes out as hex(7):.
std::string RegValueLine(const QelRegValue& value) {
  std::string line = RegString(value.name) + "=";
  if (value.type == REG_SZ && value.data.size() >= 2) {
    // Drops the terminator, which the quoted form implies: "pci" is 8 bytes, and 8 / 2 - 1 = 3
    // characters. The size check above keeps the subtraction from wrapping.
    std::u16string text(value.data.size() / 2 - 1, u'\0');
    std::memcpy(text.data(), value.data.data(), text.size() * 2);
    return line + RegString(text);
  }
  if (value.type == REG_DWORD && value.data.size() == 4) {
    DWORD number = 0;
    std::memcpy(&number, value.data.data(), 4);
    char hex[16];
    std::snprintf(hex, sizeof(hex), "dword:%08x", number);
    return line + hex;
  }
  if (value.type == REG_BINARY) return line + "hex:" + RegHex(value.data);
  char prefix[16];
  std::snprintf(prefix, sizeof(prefix), "hex(%x):", static_cast<unsigned>(value.type));
  return line + prefix + RegHex(value.data);
}

}  // namespace

// Decodes by lead byte, one UTF-16 unit per sequence: C3 A9 gives (3 << 6) | 0x29 = U+00E9. A lead
// byte at the very end of the text has nothing to combine with and keeps its own value.
std::u16string QelU16(std::string_view text) {
  std::u16string wide;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80 || i + 1 >= text.size()) {
      wide += static_cast<char16_t>(c);
    } else if (c < 0xE0) {
      wide += static_cast<char16_t>(((c & 0x1F) << 6) | (text[++i] & 0x3F));
    } else {
      char16_t high = static_cast<char16_t>((c & 0x0F) << 12);
      high |= static_cast<char16_t>((text[i + 1] & 0x3F) << 6);
      wide += static_cast<char16_t>(high | (text[i + 2] & 0x3F));
      i += 2;
    }
  }
  return wide;
}

std::string QelU8(std::u16string_view text) {
  std::string narrow;
  for (char16_t c : text) {
    if (c < 0x80) {
      narrow += static_cast<char>(c);
    } else if (c < 0x800) {
      narrow += static_cast<char>(0xC0 | (c >> 6));
      narrow += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      narrow += static_cast<char>(0xE0 | (c >> 12));
      narrow += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return narrow;
}

QelRegValue QelRegValue::Sz(std::u16string name, std::u16string_view text) {
  // The data must include the terminator, because RegValueLine drops the last character unseen.
  std::u16string terminated(text);
  terminated.push_back(u'\0');
  return {std::move(name), REG_SZ, Bytes(terminated)};
}

// Every text gets a terminator and the list one more: {"A", "B"} takes 5 units, 10 bytes.
QelRegValue QelRegValue::MultiSz(std::u16string name, std::initializer_list<std::u16string_view> texts) {
  std::u16string list;
  for (std::u16string_view text : texts) list.append(text).push_back(u'\0');
  list.push_back(u'\0');
  return {std::move(name), REG_MULTI_SZ, Bytes(list)};
}

QelRegValue QelRegValue::Dword(std::u16string name, DWORD value) {
  std::vector<BYTE> data(sizeof(value));
  std::memcpy(data.data(), &value, sizeof(value));
  return {std::move(name), REG_DWORD, std::move(data)};
}

// m_NodeCount grows only here, while m_Keys also holds driver and settings keys; Large depends on
// the difference. An id added twice is appended twice.
QelMachineBuilder& QelMachineBuilder::Node(const std::u16string& id, const std::u16string& parent,
                                           std::vector<QelRegValue> values) {
  if (!parent.empty()) values.insert(values.begin(), QelRegValue::Sz(u"Parent", parent));
  m_Keys.push_back({kEnum + id, std::move(values)});
  ++m_NodeCount;
  return *this;
}

// The last id field is device * 8 + function: device 3, function 1 is 25, written 19 in hex.
// m_NextBridge changes the field before it, so ids differ even when two bridges share a position.
std::u16string QelMachineBuilder::Bridge(const std::u16string& parent, DWORD bus, DWORD device, DWORD function) {
  std::u16string id = u"PCI\\VEN_7E1A&DEV_3A03&SUBSYS_00000000&REV_01\\" +
                      Format("3&%X&0&%02X", 0x2F5D8A1u + m_NextBridge++, device * 8 + function);
  Node(id, parent,
       {QelRegValue::Sz(u"DeviceDesc", u"PCI Express Root Port"),
        QelRegValue::MultiSz(u"HardwareID", {u"PCI\\VEN_7E1A&DEV_3A03&SUBSYS_00000000&REV_01",
                                             u"PCI\\VEN_7E1A&DEV_3A03&SUBSYS_00000000"}),
        QelRegValue::Sz(u"Service", u"pci"), QelRegValue::Sz(u"ClassGUID", kSystemClassGuid),
        QelRegValue::Sz(u"Class", u"System"),
        QelRegValue::Sz(u"LocationInformation", Format("PCI bus %u, device %u, function %u", bus, device, function)),
        QelRegValue::Dword(u"BusNumber", bus)});
  return id;
}

// The result is relative to kClass. Adapter uses it both as the node's Driver value and as the
// key's path, which ties the two together.
std::u16string QelMachineBuilder::NextDriverKey() {
  return std::u16string(kNetClassGuid) + u"\\" + Format("%04u", m_NextDriver++);
}

std::u16string QelMachineBuilder::Adapter(const std::u16string& id, const std::u16string& parent,
                                          const QelAdapterTemplate& adapter) {
  std::u16string driver = NextDriverKey();
  std::vector<QelRegValue> node = {QelRegValue::Sz(u"DeviceDesc", adapter.description),
                                   QelRegValue::MultiSz(u"HardwareID", {adapter.hardwareId}),
                                   QelRegValue::Sz(u"Service", adapter.service),
                                   QelRegValue::Sz(u"ClassGUID", kNetClassGuid),
                                   QelRegValue::Sz(u"Class", u"Net"),
                                   QelRegValue::Sz(u"Driver", driver),
                                   QelRegValue::Sz(u"Mfg", adapter.provider),
                                   QelRegValue::Dword(u"ConfigFlags", 0)};
  if (!adapter.location.empty()) node.push_back(QelRegValue::Sz(u"LocationInformation", adapter.location));
  Node(id, parent, std::move(node));

  std::u16string netCfgInstanceId;
  // Made-up ids carry the counter in their first and last groups, starting with
  // {051E0001-5A1E-4C7B-9D00-000000000001}. The counter also advances for a supplied id, but not
  // for an adapter without one.
  if (adapter.withNetCfgInstanceId) {
    netCfgInstanceId = adapter.netCfgInstanceId.empty()
                           ? Format("{%08X-5A1E-4C7B-9D00-%012X}", 0x51E0000u + m_NextGuid, m_NextGuid)
                           : adapter.netCfgInstanceId;
    ++m_NextGuid;
  }
  std::vector<QelRegValue> driverValues = {QelRegValue::Sz(u"DriverDesc", adapter.description),
                                           QelRegValue::Sz(u"DriverVersion", adapter.driverVersion),
                                           QelRegValue::Sz(u"ProviderName", adapter.provider)};
  if (adapter.withNetCfgInstanceId) driverValues.push_back(QelRegValue::Sz(u"NetCfgInstanceId", netCfgInstanceId));
  m_Keys.push_back({kClass + driver, std::move(driverValues)});
  m_Keys.push_back(
      {kClass + driver + u"\\Ndi\\Interfaces",
       {QelRegValue::Sz(u"LowerRange", adapter.lowerRange), QelRegValue::Sz(u"UpperRange", adapter.upperRange)}});
  return netCfgInstanceId;
}

std::vector<std::u16string> QelMachineBuilder::MultiPortCard(const std::u16string& parent, DWORD parentBus, DWORD slot,
                                                             DWORD bus, DWORD ports, const QelAdapterTemplate& model) {
  // The slot's root port is the ports' grandparent: one card, one grandparent.
  std::u16string rootPort = Bridge(parent, parentBus, slot, 0);
  std::u16string cardBridge = Bridge(rootPort, bus, 0, 0);
  std::vector<std::u16string> adapters;
  for (DWORD function = 0; function < ports; ++function) {
    // A netCfgInstanceId set in the model goes to every port, so leave it empty when the ports'
    // ids must differ.
    QelAdapterTemplate port = model;
    port.location = Format("PCI bus %u, device 0, function %u", bus + 1, function);
    // The bus keeps cards with the same hardware id apart, the function the ports of one card.
    std::u16string id = model.hardwareId + u"\\" + Format("4&%X&0&%02X", 0x1C0FFEEu + bus, function);
    adapters.push_back(Adapter(id, cardBridge, port));
  }
  return adapters;
}

QelMachineBuilder& QelMachineBuilder::Settings(std::u16string_view installedDir, DWORD trace) {
  m_Keys.push_back({u"SOFTWARE\\TAVEK\\Network_Services\\QEL2",
                    {QelRegValue::Sz(u"InstalledDir", installedDir), QelRegValue::Dword(u"TRACE", trace)}});
  return *this;
}

QelMachineBuilder QelMachineBuilder::Large(size_t devices, size_t adapters, DWORD portsPerCard) {
  QelMachineBuilder machine;
  const std::u16string rootComplex = u"ACPI\\PNP0A08\\0";
  machine.Node(rootComplex, u"",
               {QelRegValue::Sz(u"DeviceDesc", u"PCI Express Root Complex"),
                QelRegValue::MultiSz(u"HardwareID", {u"ACPI\\PNP0A08"}), QelRegValue::Sz(u"Service", u"pci"),
                QelRegValue::Sz(u"ClassGUID", kSystemClassGuid), QelRegValue::Dword(u"BusNumber", 0)});
  QelAdapterTemplate model;
  // portsPerCard must be at least 1, or the loop would not end while adapters are wanted. With 10
  // adapters and 4 ports per card, the cards get 4, 4 and 2.
  for (size_t card = 0; card * portsPerCard < adapters; ++card) {
    DWORD ports = static_cast<DWORD>(std::min<size_t>(portsPerCard, adapters - card * portsPerCard));
    // Each card takes two bus numbers, its own and the one its ports sit on: card 0 has 1 and 2,
    // card 1 has 3 and 4.
    machine.MultiPortCard(rootComplex, 0, static_cast<DWORD>(card % 32), static_cast<DWORD>(card * 2 + 1), ports,
                          model);
  }
  // The rest: sixteen instances to a device identifier, as a real machine has them.
  for (unsigned filler = 0; machine.NodeCount() < devices; ++filler) {
    std::u16string id = Format("ROOT\\QELDEVICE%04u\\%04u", filler / 16, filler % 16);
    machine.Node(id, u"",
                 {QelRegValue::Sz(u"DeviceDesc", u"System device"),
                  QelRegValue::MultiSz(u"HardwareID", {Format("ROOT\\QELDEVICE%04u", filler / 16)}),
                  QelRegValue::Sz(u"ClassGUID", kSystemClassGuid), QelRegValue::Sz(u"Class", u"System")});
  }
  return machine;
}

std::string QelMachineBuilder::RegText() const {
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  for (const QelRegKeyData& key : m_Keys) {
    text += "\r\n[HKEY_LOCAL_MACHINE\\" + QelU8(key.path) + "]\r\n";
    for (const QelRegValue& value : key.values) text += RegValueLine(value) + "\r\n";
  }
  return text;
}

LSTATUS QelMachineBuilder::Install() const {
  // One import is one transaction: a machine of thousands of nodes goes in at once.
  return QelRegImportText(RegText()).status;
}
