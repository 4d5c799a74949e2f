// Where a device node sits: its bus, device and function read from its
// location text, and the nodes above it.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

#include "QelPortRules.h"

// Finds the first run of ASCII digits in text: start is its first position,
// end the position just past it. False (both -1) when the text holds no digit.
bool GetNextDigit(const WCHAR* text, int& start, int& end);

// Reads bus, device and function from the node's location text by keyword
// ("PCI bus 3, device 0, function 1"); a keyword that is missing leaves its
// number 0. False, with all three 0, when the node has no location text.
bool GetLocationInformation(DEVINST node, DeviceLocation& location);

// The node that many generations up; false when a step fails or generations is 0.
bool GetDeviceAncestorDEVINST(DEVINST node, DWORD generations, DEVINST& ancestor);
