// CQelAdapterAgent: the process-wide adapter agent behind CQelAdapterAgentIntf.
// Every per-adapter operation turns the adapter identifier (the "NetCfgInstanceId"
// of the driver key) into a device node through a cache, then calls the
// Configuration Manager or opens the adapter's driver key.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

#include <map>
#include <mutex>

#include "QelAdapterAgentIntf.h"
#include "QelDebug.h"
#include "QelString.h"

// Failures of the agent are reported with its own source name and line.
#define QEL_AGENT_SOURCE TEXT("Src\\QelAdapterAgent")
#define QEL_AGENT_ERROR(...) g_QelDebug.Error(QEL_AGENT_SOURCE, __LINE__, __VA_ARGS__)

// Where a node sits on its bus; all three are 0 until found.
struct DeviceLocation {
  WORD bus;
  WORD device;
  WORD function;
};

// Finds the first run of ASCII digits in text: start is its first position,
// end the position just past it. False (both -1) when the text holds no digit.
bool GetNextDigit(const WCHAR* text, int& start, int& end);

class CQelAdapterAgent : public CQelAdapterAgentIntf {
 public:
  CQelAdapterAgent();
  ~CQelAdapterAgent() override;
  CQelAdapterAgent(const CQelAdapterAgent&) = delete;
  CQelAdapterAgent& operator=(const CQelAdapterAgent&) = delete;

  // Marks the agent initialised; never fails.
  bool Initialize();

  // ---- interface slots, in slot order
  bool EnableDevice(CQelString adapterId) override;
  bool DeviceExists(CQelString adapterId, bool& exists) override;
  bool DisableDevice(CQelString adapterId) override;
  bool RestartDevice(CQelString adapterId) override;
  bool EnumeratePhysicalAdapters(AdapterList& adapters) override;
  bool IsValidAdapter(CQelString adapterId, bool& valid) override;
  bool GetDriverVersion(CQelString adapterId, CQelString& version) override;
  bool SetDisplayName(CQelString adapterId, CQelString name) override;
  bool GetDisplayName(CQelString adapterId, CQelString& name) override;
  bool GetDescription(CQelString adapterId, CQelString& description) override;
  bool GetProviderName(CQelString adapterId, CQelString& provider) override;
  bool GetHardwareIDs(CQelString adapterId, WORD& vendorId, WORD& deviceId, WORD& subsystemId,
                      WORD& subsystemVendorId, BYTE& revision) override;
  bool GetPCISlotInfo(CQelString adapterId, CQelString& busType, DWORD& segment, DWORD& bus, DWORD& device,
                      DWORD& function) override;
  bool IsDisabled(CQelString adapterId, bool& disabled) override;
  bool UnInstallAdapter(CQelString adapterId) override;
  HKEY OpenMiniportKey(CQelString adapterId, DWORD writable) override;
  bool ReloadMiniport(CQelString adapterId, DWORD mode, DWORD& outValue) override;
  bool ResetDevice(CQelString adapterId) override;
  bool RemoveCachedDevice(CQelString adapterId) override;
  bool LocateRootDevNode() override;
  bool NicCoSetPortNumber(CQelString adapterId) override;
  bool NicCoSetPCIInfo(CQelString adapterId) override;
  int GetPortNumber(CQelString adapterId) override;

  // ---- device lookup and property access
  // CR_SUCCESS with node set (from the cache, or by walking the present
  // devices and caching the result), or the failing status.
  CONFIGRET Locate_DevNode(CQelString adapterId, DEVINST& node);
  // True with deviceInstanceId set to the present device whose driver key
  // holds this "NetCfgInstanceId"; deviceInstanceId is untouched otherwise.
  bool GetDeviceInstanceForNetCfgInstanceId(CQelString adapterId, CQelString& deviceInstanceId);
  // Reads one CM_DRP_* property as text; false with text empty when unreadable.
  bool GetDevNodeProperty(DEVINST node, DWORD property, CQelString& text);
  // Reads a value (optionally "Subkey\...\Name") of the node's driver key as
  // text; false with value empty when the key or value cannot be read.
  bool GetFieldFromRegistry(DEVINST node, CQelString valueName, CQelString& value);

  // ---- adapter validation
  bool IsValidEthernetAdapter(DEVINST node);
  bool IsEthernetLowerRange(CQelString lowerRange);
  bool IsSupportedService(CQelString service);
  bool IsSupportedUpperRange(CQelString upperRange);

  // ---- device properties
  bool GetDeviceProperty(CQelString adapterId, DWORD property, CQelString& text);
  bool SetDeviceProperty(CQelString adapterId, DWORD property, CQelString text);
  // Writes text (with its terminator) as the node's property; false without
  // calling the Configuration Manager when the text does not fit 2047 characters.
  bool SetDevNodeProperty(DEVINST node, DWORD property, CQelString text);

  // ---- PCI location and port numbering
  // Reads bus, device and function from the node's location text by keyword.
  bool GetLocationInformation(DEVINST node, DeviceLocation& location);
  // The node that many generations up; false when a step fails or generations is 0.
  bool GetDeviceAncestorDEVINST(DEVINST node, DWORD generations, DEVINST& ancestor);
  // Writes the grandparent's bus number as "AdapterBusNumber" in the driver key.
  bool NicCoSetAdapterBusNumber(CQelString adapterId);

 private:
  // Locates the adapter's node; when that fails, reports lookupMessage (whose
  // one argument is the status) and returns false.
  bool LocateReporting(const CQelString& adapterId, const WCHAR* lookupMessage, DEVINST& node);
  // The cache, searched as one linear walk ignoring ASCII case: the first
  // matching key in key order wins.
  bool FindCachedDevNode(const CQelString& adapterId, DEVINST& node);
  // Adds the entry unless exactly this key is cached already.
  void CacheDevNode(const CQelString& adapterId, DEVINST node);
  void DropCachedDevNode(const CQelString& adapterId);
  // Drops every entry that hands out this node (once the node is gone).
  void DropCachedDevNodeHandle(DEVINST node);

  int m_bInitialized;
  std::map<CQelString, DEVINST> m_devNodeCache;
  // The agent is one object for every thread of the host process.
  std::mutex m_cacheLock;
};

extern CQelAdapterAgent g_QelAdapterAgent;
