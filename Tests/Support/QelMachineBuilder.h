// Machines for tests and benchmarks of the Linux build: device nodes, driver
// keys and the suite's settings, laid out as a machine file lays them out,
// imported into the current registry store or given as the text of a .reg file.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct QelRegValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;

  static QelRegValue Sz(std::u16string name, std::u16string_view text);
  static QelRegValue MultiSz(std::u16string name, std::initializer_list<std::u16string_view> texts);
  static QelRegValue Dword(std::u16string name, DWORD value);
};

// One key below HKEY_LOCAL_MACHINE with its values.
struct QelRegKeyData {
  std::u16string path;
  std::vector<QelRegValue> values;
};

// A network adapter: its node's properties and its driver key's values.
struct QelAdapterTemplate {
  std::u16string hardwareId = u"PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01";
  std::u16string description = u"Qel Networks G4 Gigabit Ethernet Adapter";
  std::u16string service = u"qelgbe";
  std::u16string location;  // e.g. "PCI bus 5, device 0, function 1"; empty: none
  std::u16string lowerRange = u"ethernet";
  std::u16string upperRange = u"ndis5";
  std::u16string netCfgInstanceId;  // empty: one is made up
  bool withNetCfgInstanceId = true;
  std::u16string provider = u"Qel Networks";
  std::u16string driverVersion = u"12.15.22.6";
};

class QelMachineBuilder {
 public:
  static constexpr std::u16string_view kNetClassGuid = u"{4d36e972-e325-11ce-bfc1-08002be10318}";
  static constexpr std::u16string_view kSystemClassGuid = u"{4d36e97d-e325-11ce-bfc1-08002be10318}";

  // Adds a node; "Parent" is written unless parent is empty (the root).
  QelMachineBuilder& Node(const std::u16string& id, const std::u16string& parent, std::vector<QelRegValue> values);
  // A PCI-to-PCI bridge at (bus, device, function) with "BusNumber" = bus; returns its id.
  std::u16string Bridge(const std::u16string& parent, DWORD bus, DWORD device, DWORD function);
  // An adapter node with its driver key; returns its NetCfgInstanceId (empty without one).
  std::u16string Adapter(const std::u16string& id, const std::u16string& parent, const QelAdapterTemplate& adapter);
  // A card in a slot: a root port at (parentBus, slot, 0), the card's bridge on
  // `bus` below it, and `ports` functions of device 0 on bus + 1 below that, so
  // that the ports share the root port as their grandparent. Returns the
  // adapters' NetCfgInstanceIds in port order.
  std::vector<std::u16string> MultiPortCard(const std::u16string& parent, DWORD parentBus, DWORD slot, DWORD bus,
                                            DWORD ports, const QelAdapterTemplate& model);
  // The suite's settings key with "InstalledDir" and "TRACE".
  QelMachineBuilder& Settings(std::u16string_view installedDir, DWORD trace);

  // A machine of `devices` nodes, `adapters` of them network adapters on
  // cards of `portsPerCard` ports (see MultiPortCard) below one root complex;
  // the rest are root-enumerated system devices.
  static QelMachineBuilder Large(size_t devices, size_t adapters, DWORD portsPerCard = 4);

  const std::vector<QelRegKeyData>& Keys() const { return m_Keys; }
  size_t NodeCount() const { return m_NodeCount; }
  // The machine as a .reg file ("Windows Registry Editor Version 5.00", UTF-8).
  std::string RegText() const;
  // Imports the machine into the current store in one transaction.
  LSTATUS Install() const;

 private:
  std::u16string NextDriverKey();

  std::vector<QelRegKeyData> m_Keys;
  size_t m_NodeCount = 0;
  unsigned m_NextDriver = 0;
  unsigned m_NextGuid = 1;
  unsigned m_NextBridge = 0;
};

// UTF-16 from and to UTF-8 for tests (the text is ASCII in practice).
std::u16string QelU16(std::string_view text);
std::string QelU8(std::u16string_view text);
