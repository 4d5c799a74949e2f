/*
 * Holds a fixed table that ties each listed property code to a value name, the registry type a
 * write stores and whether writing is allowed. Callers reach it through one lookup, which hands
 * out a pointer into the table itself, so the result lasts as long as the program and must not be
 * freed.
 */
#include "DeviceTreeProperties.h"

#include <windows.h>

#include <array>

namespace DeviceTree {

namespace {

// Codes 4, 6 and 7 are unused by Windows; the rest read the value of the same
// name from the node's key.
constexpr std::array<PropertyInfo, 33> kProperties = {{
    {CM_DRP_DEVICEDESC, u"DeviceDesc", REG_SZ, true},
    {CM_DRP_HARDWAREID, u"HardwareID", REG_MULTI_SZ, true},
    {CM_DRP_COMPATIBLEIDS, u"CompatibleIDs", REG_MULTI_SZ, true},
    {CM_DRP_SERVICE, u"Service", REG_SZ, true},
    {CM_DRP_CLASS, u"Class", REG_SZ, true},
    {CM_DRP_CLASSGUID, u"ClassGUID", REG_SZ, true},
    {CM_DRP_DRIVER, u"Driver", REG_SZ, true},
    {CM_DRP_CONFIGFLAGS, u"ConfigFlags", REG_DWORD, true},
    {CM_DRP_MFG, u"Mfg", REG_SZ, true},
    {CM_DRP_FRIENDLYNAME, u"FriendlyName", REG_SZ, true},
    {CM_DRP_LOCATION_INFORMATION, u"LocationInformation", REG_SZ, true},
    {0x0F, u"PhysicalDeviceObjectName", REG_SZ, false},
    {0x10, u"Capabilities", REG_DWORD, false},
    {0x11, u"UINumber", REG_DWORD, false},
    {0x12, u"UpperFilters", REG_MULTI_SZ, true},
    {0x13, u"LowerFilters", REG_MULTI_SZ, true},
    {0x14, u"BusTypeGuid", REG_BINARY, false},
    {0x15, u"LegacyBusType", REG_DWORD, false},
    {CM_DRP_BUSNUMBER, u"BusNumber", REG_DWORD, false},
    {0x17, u"EnumeratorName", REG_SZ, false},
    {0x18, u"Security", REG_BINARY, true},
    {0x19, u"SecuritySDS", REG_SZ, true},
    {0x1A, u"DeviceType", REG_DWORD, true},
    {0x1B, u"Exclusive", REG_DWORD, true},
    {0x1C, u"DeviceCharacteristics", REG_DWORD, true},
    {0x1D, u"Address", REG_DWORD, false},
    {0x1E, u"UINumberDescFormat", REG_SZ, true},
    {0x1F, u"DevicePowerData", REG_BINARY, false},
    {0x20, u"RemovalPolicy", REG_DWORD, false},
    {0x21, u"RemovalPolicyHwDefault", REG_DWORD, false},
    {0x22, u"RemovalPolicyOverride", REG_DWORD, true},
    {0x23, u"InstallState", REG_DWORD, false},
    {0x24, u"LocationPaths", REG_MULTI_SZ, false},
}};

}  // namespace

// Searches in table order because a code is not an index: the gaps at 4, 6 and 7 shift the later
// rows, so UpperFilters, code 0x12 (18), sits at index 14.
const PropertyInfo* FindProperty(ULONG code) {
  for (const PropertyInfo& property : kProperties) {
    if (property.code == code) return &property;
  }
  // Code 0, the unused codes and those above 0x24 end here, so callers must test for null before
  // they use the result.
  return nullptr;
}

}  // namespace DeviceTree
