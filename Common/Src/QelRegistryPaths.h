// Where the suite and the system keep what the suite's modules read, all under
// HKEY_LOCAL_MACHINE, and the setup class of network adapters. Every module
// that names one of these keys takes it from here.
#pragma once

#include <windows.h>

// The suite's root key: the trace switch "TRACE", "InstalledDir", "ResourcePath"
// and "InstalledLangShortString".
constexpr WCHAR kQelSuiteKey[] = TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2");
// An agent module's own key is this followed by the module's base name.
constexpr WCHAR kQelAgentsKey[] = TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2\\Agents\\");
// The management component's key: its install directory, language and features.
constexpr WCHAR kQelKopaKey[] = TEXT("SOFTWARE\\TAVEK\\Network_Services\\KOPA");

// A device's driver key is this followed by its CM_DRP_DRIVER property.
constexpr WCHAR kQelDriverClassKey[] = TEXT("SYSTEM\\CurrentControlSet\\Control\\Class\\");
// One key per device instance below this one.
constexpr WCHAR kQelDeviceEnumKey[] = TEXT("SYSTEM\\CurrentControlSet\\Enum");
// The setup class (CM_DRP_CLASSGUID) of network adapters.
constexpr WCHAR kQelNetworkClassGuid[] = TEXT("{4D36E972-E325-11CE-BFC1-08002BE10318}");
