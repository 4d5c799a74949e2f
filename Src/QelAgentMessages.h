// Every text that the agent writes to its trace log: the names of its scopes
// and the format of each line.
//
// The suite's log readers and our tests match these byte for byte, so each
// keeps the wording that the agent has always written, oddities included, on
// purpose: lookup lines named after another operation ("IsDisabled:" for
// DeviceExists and DisableDevice, "GetDriverVersion:" for every property read
// and write, "NicCoSetPortNumber :" in NicCoSetPCIInfo and GetPortNumber), the
// misspellings ("harddware", "revison", "adpaters", "expect"), the
// class name "CQelPhysicalAdapter" in the PCI lines, the doubled spaces after
// a colon, "%ws" beside "%s", the mixed "EtherNetAdapter", and the "\n" that
// ends some formats (the log then shows an empty line after them). Do not
// mend any of them.
#pragma once

#include <windows.h>

// An operation's scope name and, for the operations that start by locating
// the adapter's node, the error line written when that fails (its one
// argument is the Configuration Manager status).
struct AgentOperation {
  const WCHAR* name;
  const WCHAR* locateFailed;
};

namespace AgentOp {

// ---- life
constexpr AgentOperation kConstructor{TEXT("CQelAdapterAgent::CQelAdapterAgent"), nullptr};
constexpr AgentOperation kDestructor{TEXT("CQelAdapterAgent::~CQelAdapterAgent"), nullptr};
constexpr AgentOperation kInitialize{TEXT("CQelAdapterAgent::Initialize"), nullptr};

// ---- lookup, enumeration and validation
constexpr AgentOperation kGetDeviceInstance{TEXT("CQelAdapterAgent::GetDeviceInstanceForNetCfgInstanceId"), nullptr};
constexpr AgentOperation kEnumeratePhysicalAdapters{TEXT("CQelAdapterAgent::EnumeratePhysicalAdapters"), nullptr};
constexpr AgentOperation kIsValidAdapter{TEXT("CQelAdapterAgent::IsValidAdapter"),
                                         TEXT("IsValidAdapter:  Error 0x%x locating device.\n")};
constexpr AgentOperation kIsValidEthernetAdapter{TEXT("CQelAdapterAgent::IsValidEthernetAdapter"), nullptr};

// ---- device state
constexpr AgentOperation kEnableDevice{TEXT("CQelAdapterAgent::EnableDevice"),
                                       TEXT("EnableDevice:  Error 0x%x locating device.\n")};
constexpr AgentOperation kDeviceExists{TEXT("CQelAdapterAgent::DeviceExists"),
                                       TEXT("IsDisabled:  Error 0x%x locating device.\n")};
constexpr AgentOperation kDisableDevice{TEXT("CQelAdapterAgent::DisableDevice"),
                                        TEXT("IsDisabled:  Error 0x%x locating device.\n")};
constexpr AgentOperation kRestartDevice{TEXT("CQelAdapterAgent::RestartDevice"),
                                        TEXT("RestartDevice:  Error 0x%x locating device.\n")};
constexpr AgentOperation kIsDisabled{TEXT("CQelAdapterAgent::IsDisabled"),
                                     TEXT("IsDisabled:  Error 0x%x locating device.\n")};
constexpr AgentOperation kUnInstallAdapter{TEXT("CQelAdapterAgent::UnInstallAdapter"),
                                           TEXT("UnInstallAdapter:  Error 0x%x locating device.\n")};
constexpr AgentOperation kReloadMiniport{TEXT("CQelAdapterAgent::ReloadMiniport"), nullptr};

// ---- properties and the driver key
constexpr AgentOperation kGetDeviceProperty{TEXT("CQelAdapterAgent::GetDeviceProperty"),
                                            TEXT("GetDriverVersion:  Error 0x%x locating device.\n")};
constexpr AgentOperation kSetDeviceProperty{TEXT("CQelAdapterAgent::SetDeviceProperty"),
                                            TEXT("GetDriverVersion:  Error 0x%x locating device.\n")};
constexpr AgentOperation kGetDisplayName{TEXT("CQelAdapterAgent::GetDisplayName"), nullptr};
constexpr AgentOperation kSetDisplayName{TEXT("CQelAdapterAgent::SetDisplayName"), nullptr};
constexpr AgentOperation kGetDescription{TEXT("CQelAdapterAgent::GetDescription"), nullptr};
constexpr AgentOperation kGetDriverVersion{TEXT("CQelAdapterAgent::GetDriverVersion"),
                                           TEXT("GetDriverVersion:  Error 0x%x locating device.\n")};
constexpr AgentOperation kGetProviderName{TEXT("CQelAdapterAgent::GetProviderName"),
                                          TEXT("GetDriverVersion:  Error 0x%x locating device.\n")};
constexpr AgentOperation kGetHardwareIDs{TEXT("CQelAdapterAgent::GetHardwareIDs"),
                                         TEXT("GetHardwareIDs:  Error 0x%x locating device.")};
constexpr AgentOperation kOpenMiniportKey{TEXT("CQelAdapterAgent::OpenMiniportKey"),
                                          TEXT("OpenMiniportKey:  Error 0x%x locating device.\n")};

// ---- PCI location and port numbering
constexpr AgentOperation kGetPCISlotInfo{TEXT("CQelAdapterAgent::GetPCISlotInfo"),
                                         TEXT("GetPCISlotInfo:  Error 0x%x locating device.")};
constexpr AgentOperation kGetLocationInformation{TEXT("CQelAdapterAgent::GetLocationInformation"), nullptr};
constexpr AgentOperation kGetDeviceAncestor{TEXT("CQelAdapterAgent::GetDeviceAncestorDEVINST"), nullptr};
constexpr AgentOperation kNicCoSetPortNumber{TEXT("CQelAdapterAgent::NicCoSetPortNumber"), nullptr};
constexpr AgentOperation kNicCoSetAdapterBusNumber{TEXT("CQelAdapterAgent::NicCoSetAdapterBusNumber"), nullptr};
constexpr AgentOperation kNicCoSetPCIInfo{TEXT("CQelAdapterAgent::NicCoSetPCIInfo"), nullptr};
constexpr AgentOperation kGetPortNumber{TEXT("CQelAdapterAgent::GetPortNumber"), nullptr};

}  // namespace AgentOp

namespace AgentLog {

// ---- device lookup (error lines)
constexpr WCHAR kListSizeFailed[] = TEXT("Error 0x%x retrieving device list size.");
constexpr WCHAR kListAllocationFailed[] = TEXT("Error allocating memory for device list.");
constexpr WCHAR kListFailed[] = TEXT("Error 0x%x retrieving device list.\n");
constexpr WCHAR kListEntryNotLocated[] = TEXT("Error 0x%x locating device.\n");
constexpr WCHAR kLocateDevNodeFailed[] = TEXT("Locate_DevNode:  Error 0x%x locating device.\n");
constexpr WCHAR kDriverKeyNotOpened[] = TEXT("GetFieldFromRegistry() - failed open %s");
constexpr WCHAR kRootNotLocated[] = TEXT("CM_Locate_DevNode failed: %x");
// A progress line: the list grew between its size and its query.
constexpr WCHAR kListGrew[] = TEXT("Device list grew while it was read, retrying (%d of %d).");

// ---- adapter validation (error lines, then progress lines)
constexpr WCHAR kDeviceAbsent[] = TEXT("IsValidEthernetAdapter() - device does not exist");
constexpr WCHAR kTeamOrVlan[] = TEXT("IsValidEthernetAdapter() - This is a team or vlan, continuing to next device");
constexpr WCHAR kCheckingSrIov[] = TEXT("LowerRange is NOT Ethernet - checking for SR-IOV");
constexpr WCHAR kLoopback[] = TEXT("Found loopback adapter, not a supported EtherNetAdapter");
constexpr WCHAR kCableNetworking[] = TEXT("Found WyrMpDrv ... not a supported Ethernet Adapter");
constexpr WCHAR kUnsupportedUpperRange[] = TEXT("Not a supported EtherNetAdapter [UpperRange=%s]");

// ---- device state (error lines, and one progress line)
constexpr WCHAR kEnableFailed[] = TEXT("Failed to enable device %ws - Error 0x%08x\n");
constexpr WCHAR kDisableFailed[] = TEXT("Failed to disable device %ws - Error 0x%08x\n");
constexpr WCHAR kRemoveFailed[] = TEXT("RestartDevice:  failed to query and remove device %s - Error:  0x%x.\n");
constexpr WCHAR kStartFailed[] = TEXT("RestartDevice:  failed to start device %s - Error:  0x%x.\n");
constexpr WCHAR kRestarted[] = TEXT("Successfully restarted device %s\n");
constexpr WCHAR kStatusFailed[] = TEXT("IsDisabled:  Error 0x%x reading device status.\n");
constexpr WCHAR kUninstallFailed[] = TEXT("UnInstallAdapter:  Error 0x%x when attempting to uninstall device.\n");

// ---- properties (error lines, then progress lines)
constexpr WCHAR kPropertyTooLong[] = TEXT("Error: a property text of %u characters does not fit %u characters.");
constexpr WCHAR kPropertyNotSet[] = TEXT("Error 0x%x setting device property.");
constexpr WCHAR kHardwareIdUnread[] = TEXT("GetHardwareIDs:  unable to retrieve harddware IDs");
constexpr WCHAR kHardwareIdNotScanned[] = TEXT("GetHardwareIDs() - error getting the vendor, device and revison ids");
constexpr WCHAR kHardwareIds[] =
    TEXT("GetHardwareIDs() - VenID : %x DevID : %x RevID : %x SubsysID : %x SubVenID : %x");

// ---- PCI location (progress lines)
constexpr WCHAR kNextDigit[] = TEXT("GetNextDigit : %s");
constexpr WCHAR kSlotParsed[] = TEXT("CQelPhysicalAdapter::GetPCISlotInfo done parsing PCI slot info\n");
constexpr WCHAR kSlotWithSegment[] =
    TEXT("CQelPhysicalAdapter::GetPCISlotInfo found segment %d, bus %d, device %d, function %d\n");
constexpr WCHAR kSlot[] = TEXT("CQelPhysicalAdapter::GetPCISlotInfo found bus %d, device %d, function %d\n");
constexpr WCHAR kNoLocation[] = TEXT("GetLocationInformation : no location information for device node 0x%x");
constexpr WCHAR kParentFailed[] = TEXT("GetDeviceAncestorDevInstID: CM_Get_Parent FAILED!! return = 0x%X");

// ---- port numbering (progress lines)
constexpr WCHAR kPortInvoked[] = TEXT("NicCoSetPortNumber : invoked for %s");
constexpr WCHAR kPortNoRootKey[] = TEXT("NicCoSetPortNumber : unable to open the adapter's root key - exiting");
constexpr WCHAR kPortNoDevNode[] = TEXT("NicCoSetPortNumber : Failed to get DEVNODE for '%s'");
constexpr WCHAR kPortNoHardwareId[] = TEXT("NicCoSetPortNumber : Failed to get hardware ID");
constexpr WCHAR kPortNoLocation[] = TEXT("NicCoSetPortNumber : Failed to get location information");
constexpr WCHAR kPortNotEnumerated[] = TEXT("NicCoSetPortNumber : Failed to enumerate physical adpaters");
constexpr WCHAR kPortSiblingNoDevInst[] = TEXT("NicCoSetPortNumber : Failed to get DEVINST for %s");
constexpr WCHAR kPortSiblingNoGrandparent[] = TEXT("NicCoSetPortNumber : Did not get grandparent for %s");
constexpr WCHAR kPortSiblingNoLocation[] = TEXT("NicCoSetPortNumber : Failed to get location information of sibling");
constexpr WCHAR kPortSibling[] = TEXT("NicCoSetPortNumber: Sibling found at : Bus %d, Device %d, Function %d");
constexpr WCHAR kPortTooFewSiblings[] =
    TEXT("NicCoSetPortNumber: Did NOT find expect number of siblings for Port [%d, %d, %d].");
constexpr WCHAR kPortNotWritten[] = TEXT("NicCoSetPortNumber: Failed to write port information!");
constexpr WCHAR kPortWritten[] =
    TEXT("NicCoSetPortNumber: PORT '%d' added to registry for this device based on its location [%d, %d, %d]");
constexpr WCHAR kPortRenumberInvalid[] = TEXT("NicCoSetPortNumber : invalid port number found, requesting update");
constexpr WCHAR kBusInvoked[] = TEXT("NicCoSetAdapterBusNumber : invoked for %s");
constexpr WCHAR kBusNoRootKey[] = TEXT("NicCoSetAdapterBusNumber : unable to open the adapter's root key - exiting");
constexpr WCHAR kBusNoDevNode[] = TEXT("NicCoSetAdapterBusNumber : Failed to get DEVNODE for '%s'");
constexpr WCHAR kBusRetrieved[] = TEXT("NicCoSetAdapterBusNumber : Retrieved 'AdapterBusNumber' as '%s'");
constexpr WCHAR kBusWritten[] = TEXT("NicCoSetAdapterBusNumber : Successfully set 'AdapterBusNumber' to '%s'");
constexpr WCHAR kBusNotWritten[] = TEXT("NicCoSetAdapterBusNumber : Failed to set 'AdapterBusNumber'");
constexpr WCHAR kPciInfoInvoked[] = TEXT("NicCoSetPCIInfo : invoked for '%s'");
constexpr WCHAR kPciInfoNoDevNode[] = TEXT("NicCoSetPCIInfo : Failed to get DEVNODE for '%s'");
constexpr WCHAR kPciInfoNoHardwareId[] = TEXT("NicCoSetPCIInfo : Failed to get hardware ID");
constexpr WCHAR kPciInfoSiblingOutOfDate[] =
    TEXT("NicCoSetPCIInfo : port number %d of a sibling is out of date (now %d), requesting update");
constexpr WCHAR kGetPortInvoked[] = TEXT("GetPortNumber : invoked for %s");
constexpr WCHAR kGetPortNoRootKey[] = TEXT("GetPortNumber : unable to open the adapter's root key - exiting");

}  // namespace AgentLog
