// The agent's face to the suite: the abstract interface handed out by
// GetAdapterAgent. The slot order is fixed; callers depend on it slot by slot.
#pragma once

#include <windows.h>

#include <utility>
#include <vector>

#include "QelString.h"

// (adapter identifier, first hardware identifier) pairs, in device-list order.
typedef std::vector<std::pair<CQelString, CQelString>> AdapterList;

class QEL_EXPORT CQelAdapterAgentIntf {
 public:
  CQelAdapterAgentIntf() {}
  CQelAdapterAgentIntf(const CQelAdapterAgentIntf&) {}
  CQelAdapterAgentIntf& operator=(const CQelAdapterAgentIntf&) { return *this; }
  virtual ~CQelAdapterAgentIntf() {}

  virtual bool EnableDevice(CQelString adapterId) = 0;                                   // 1
  virtual bool DeviceExists(CQelString adapterId, bool& exists) = 0;                     // 2
  virtual bool DisableDevice(CQelString adapterId) = 0;                                  // 3
  virtual bool RestartDevice(CQelString adapterId) = 0;                                  // 4
  virtual bool EnumeratePhysicalAdapters(AdapterList& adapters) = 0;                     // 5
  virtual bool IsValidAdapter(CQelString adapterId, bool& valid) = 0;                    // 6
  virtual bool GetDriverVersion(CQelString adapterId, CQelString& version) = 0;          // 7
  virtual bool SetDisplayName(CQelString adapterId, CQelString name) = 0;                // 8
  virtual bool GetDisplayName(CQelString adapterId, CQelString& name) = 0;               // 9
  virtual bool GetDescription(CQelString adapterId, CQelString& description) = 0;        // 10
  virtual bool GetProviderName(CQelString adapterId, CQelString& provider) = 0;          // 11
  virtual bool GetHardwareIDs(CQelString adapterId, WORD& vendorId, WORD& deviceId, WORD& subsystemId,
                              WORD& subsystemVendorId, BYTE& revision) = 0;              // 12
  virtual bool GetPCISlotInfo(CQelString adapterId, CQelString& busType, DWORD& segment, DWORD& bus, DWORD& device,
                              DWORD& function) = 0;                                      // 13
  virtual bool IsDisabled(CQelString adapterId, bool& disabled) = 0;                     // 14
  virtual bool UnInstallAdapter(CQelString adapterId) = 0;                               // 15
  virtual HKEY OpenMiniportKey(CQelString adapterId, DWORD writable) = 0;                // 16
  virtual bool ReloadMiniport(CQelString adapterId, DWORD mode, DWORD& outValue) = 0;    // 17
  virtual bool ResetDevice(CQelString adapterId) = 0;                                    // 18
  virtual bool RemoveCachedDevice(CQelString adapterId) = 0;                             // 19
  virtual bool LocateRootDevNode() = 0;                                                  // 20
  virtual bool NicCoSetPortNumber(CQelString adapterId) = 0;                             // 21
  virtual bool NicCoSetPCIInfo(CQelString adapterId) = 0;                                // 22
  virtual int GetPortNumber(CQelString adapterId) = 0;                                   // 23
};

extern "C" {
// Returns the process-wide agent; the caller never frees it.
QEL_EXPORT CQelAdapterAgentIntf* GetAdapterAgent();
// 65001 for a non-zero argument, else the system ANSI code page.
QEL_EXPORT DWORD GetCodePage(int utf8);
}

typedef CQelAdapterAgentIntf* (*PFN_GetAdapterAgent)();
typedef DWORD (*PFN_GetCodePage)(int);
