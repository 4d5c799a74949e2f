// Faults and callbacks injected into the Configuration Manager calls of this process.
#pragma once

#include <qel_devtree_setup.h>

namespace DeviceTree {

// Called first by every Configuration Manager call: runs a pending callback of
// the operation, then answers the injected result, or CR_SUCCESS to go on.
CONFIGRET EnterOperation(QEL_CM_OPERATION operation);

}  // namespace DeviceTree
