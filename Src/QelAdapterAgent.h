// CQelAdapterAgent: the process-wide adapter agent behind CQelAdapterAgentIntf.
// Every per-adapter operation turns the adapter identifier (the "NetCfgInstanceId"
// of the driver key) into a device node through the device-node cache, then
// calls the Configuration Manager or opens the adapter's driver key. What each
// slot does is said in QelAdapterAgentIntf.h; the helpers live in their own
// units (QelDeviceLookup.h, QelAdapterValidation.h, QelDeviceLocation.h).
#pragma once

#include <windows.h>

#include "QelAdapterAgentIntf.h"
#include "QelDeviceLookup.h"
#include "QelPortNumberingMemo.h"
#include "QelString.h"

class CQelAdapterAgent : public CQelAdapterAgentIntf {
 public:
  CQelAdapterAgent();
  ~CQelAdapterAgent();
  CQelAdapterAgent(const CQelAdapterAgent&) = delete;
  CQelAdapterAgent& operator=(const CQelAdapterAgent&) = delete;

  // Marks the agent initialised; never fails.
  bool Initialize();

  // ---- interface slots, in slot order
  void* DeletingDestructor(unsigned int flags) override;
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
  bool GetHardwareIDs(CQelString adapterId, WORD& vendorId, WORD& deviceId, WORD& subsystemId, WORD& subsystemVendorId,
                      BYTE& revision) override;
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

 private:
  // The display name and the description: one property of the adapter's node.
  bool GetDeviceProperty(const CQelString& adapterId, DWORD property, CQelString& text);
  bool SetDeviceProperty(const CQelString& adapterId, DWORD property, const CQelString& text);
  // Writes the grandparent's bus number as "AdapterBusNumber" in the driver key.
  bool NicCoSetAdapterBusNumber(const CQelString& adapterId);

  CDevNodeCache m_devNodeCache;
  // What the last port numbering learnt, for the next (QelAdapterAgentPorts.cpp).
  CPortNumberingMemo m_portNumberingMemo;
};

extern CQelAdapterAgent g_QelAdapterAgent;
