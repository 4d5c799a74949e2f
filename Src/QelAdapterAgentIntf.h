// The agent's face to the suite: the abstract interface handed out by
// GetAdapterAgent. The slot order and the signatures are fixed; callers depend
// on them slot by slot.
#pragma once

#include <windows.h>

#include <utility>
#include <vector>

#include "QelString.h"

// (adapter identifier, first hardware identifier) pairs, in device-list order.
typedef std::vector<std::pair<CQelString, CQelString>> AdapterList;

// The module's base name, by which the suite's loader finds "Lanvane.DLL".
constexpr WCHAR kQelAgentModuleName[] = TEXT("Lanvane");
// The agent's trace log, rewritten at each load, in the suite's install directory.
constexpr WCHAR kQelAgentLogFileName[] = TEXT("Lanvane.txt");

// The longest display name that SetDisplayName writes, in characters.
constexpr size_t kQelMaxDisplayNameChars = 2047;

// The writable flag of OpenMiniportKey.
constexpr DWORD kQelMiniportKeyReadOnly = 0;  // KEY_READ
constexpr DWORD kQelMiniportKeyWritable = 1;  // as any non-zero value: KEY_READ | KEY_ALL_ACCESS

// Every operation that takes an adapter identifier (its "NetCfgInstanceId",
// passed by value: the operation owns its copy) first locates the adapter's
// device node; when no present device carries the identifier, the operation
// fails as its comment says, after an error line in the trace log. Out-
// parameters are written only as each comment says. Nothing throws.
class QEL_EXPORT CQelAdapterAgentIntf {
 public:
  CQelAdapterAgentIntf();
  CQelAdapterAgentIntf(const CQelAdapterAgentIntf&);
  CQelAdapterAgentIntf& operator=(const CQelAdapterAgentIntf&);

  // 0: the destructor's one entry, as Windows compilers lay it out: destroys
  // the object and releases its memory only when flags holds kReleaseMemory,
  // then returns the object's address. The agent is the module's static
  // object: callers never destroy it.
  static constexpr unsigned int kReleaseMemory = 1;
  virtual void* DeletingDestructor(unsigned int flags) = 0;

  // ---- run state
  // 1: true when the node was enabled; false when it is not found or the
  // Configuration Manager refuses.
  virtual bool EnableDevice(CQelString adapterId) = 0;
  // 2: always true. exists is false when the adapter is not found or its node
  // is gone; any other status answer counts as present.
  virtual bool DeviceExists(CQelString adapterId, bool& exists) = 0;
  // 3: true when the node was disabled; false when not found or refused.
  virtual bool DisableDevice(CQelString adapterId) = 0;
  // 4: removes the node's subtree and starts the same node again; true when
  // both succeed. A refused removal is not followed by the start.
  virtual bool RestartDevice(CQelString adapterId) = 0;

  // ---- enumeration and validation
  // 5: always true. Appends (identifier, first hardware identifier) for each
  // present physical Ethernet adapter, in device-list order, never clearing
  // adapters; fills the device-node cache. A device list that cannot be read
  // appends nothing.
  virtual bool EnumeratePhysicalAdapters(AdapterList& adapters) = 0;
  // 6: always true. valid tells whether the adapter is found and passes the
  // physical Ethernet rules.
  virtual bool IsValidAdapter(CQelString adapterId, bool& valid) = 0;

  // ---- properties and the driver key
  // 7: the driver key's "DriverVersion" as text; false with version empty
  // when not found or unreadable.
  virtual bool GetDriverVersion(CQelString adapterId, CQelString& version) = 0;
  // 8: writes name as the node's friendly name; false when not found, when
  // the name is longer than kQelMaxDisplayNameChars, or when refused.
  virtual bool SetDisplayName(CQelString adapterId, CQelString name) = 0;
  // 9: the node's friendly name; false with name empty when there is none.
  virtual bool GetDisplayName(CQelString adapterId, CQelString& name) = 0;
  // 10: the node's device description; false with description empty when there is none.
  virtual bool GetDescription(CQelString adapterId, CQelString& description) = 0;
  // 11: the driver key's "ProviderName" as text; false with provider empty
  // when not found or unreadable.
  virtual bool GetProviderName(CQelString adapterId, CQelString& provider) = 0;
  // 12: the numbers of a "PCI\VEN_&DEV_&SUBSYS_&REV_" first hardware
  // identifier. Each output starts at 0xFFFF (0xFF for the revision) and keeps
  // it when the text ends before its field (the subsystem pair is then 0);
  // false when not found, unreadable, or not of that form at all.
  virtual bool GetHardwareIDs(CQelString adapterId, WORD& vendorId, WORD& deviceId, WORD& subsystemId,
                              WORD& subsystemVendorId, BYTE& revision) = 0;
  // 13: the segment, bus, device and function read from the node's location
  // text (or the driver key's "BusNumber" and "SlotNumber" without one);
  // busType is "USB" for a hub-and-port location, else empty. All start at 0;
  // false (the four numbers 0xFFFF) when fewer than two numbers were found, and
  // false with them 0 when the adapter is not found.
  virtual bool GetPCISlotInfo(CQelString adapterId, CQelString& busType, DWORD& segment, DWORD& bus, DWORD& device,
                              DWORD& function) = 0;
  // 14: true when the status could be read; disabled is then whether the node
  // has the disabled problem. False with disabled false otherwise.
  virtual bool IsDisabled(CQelString adapterId, bool& disabled) = 0;
  // 15: true when the node was uninstalled (its handle is then dropped from
  // the cache); false when not found or refused.
  virtual bool UnInstallAdapter(CQelString adapterId) = 0;
  // 16: the adapter's driver key, opened for reading, or for reading and
  // writing when writable is not kQelMiniportKeyReadOnly. The caller owns the
  // handle and closes it (RegCloseKey, or a CQelRegKey built from it); null
  // when not found, without a driver key, or when the key does not open.
  virtual HKEY OpenMiniportKey(CQelString adapterId, DWORD writable) = 0;
  // 17: always true, with outValue 0. Mode 0 disables the adapter, any other
  // mode restarts it, through slots 3 and 4; their results are not reported.
  virtual bool ReloadMiniport(CQelString adapterId, DWORD mode, DWORD& outValue) = 0;
  // 18: always true. Disables, restarts, then locates the root (slots 3, 4, 20).
  virtual bool ResetDevice(CQelString adapterId) = 0;

  // ---- device lookup
  // 19: always true. Drops the adapter's entry from the device-node cache,
  // so that the next lookup walks the present devices again.
  virtual bool RemoveCachedDevice(CQelString adapterId) = 0;
  // 20: true when the root of the device tree can be located.
  virtual bool LocateRootDevNode() = 0;

  // ---- port and bus numbering
  // 21: writes the adapter's "Port" in its driver key: its rank by PCI
  // location among the ports of its card (same first hardware identifier and
  // grandparent), or 0xFFFF on a card of fewer than four. True when written.
  virtual bool NicCoSetPortNumber(CQelString adapterId) = 0;
  // 22: writes "AdapterBusNumber" and "Port" for the adapter, then renumbers
  // the other adapters whose "Port" is 0xFFFF or out of date; each port
  // number is asked of slot 21. True when the
  // adapter's two values were written and every other adapter's driver key
  // opened.
  virtual bool NicCoSetPCIInfo(CQelString adapterId) = 0;
  // 23: the function number of the adapter's PCI location; 0 without a
  // location text; -1 when the driver key does not open or the adapter is not found.
  virtual int GetPortNumber(CQelString adapterId) = 0;

 protected:
  // Not virtual, so that it takes no slot of its own: callers destroy
  // through slot 0.
  ~CQelAdapterAgentIntf();
};

extern "C" {
// Returns the process-wide agent; the caller never frees it.
QEL_EXPORT CQelAdapterAgentIntf* GetAdapterAgent();
// 65001 for a non-zero argument, else the system ANSI code page.
QEL_EXPORT DWORD GetCodePage(int utf8);
}

typedef CQelAdapterAgentIntf* (*PFN_GetAdapterAgent)();
typedef DWORD (*PFN_GetCodePage)(int);
