// The set-up calls of qel_devtree_setup.h: they change the machine and the
// run-time state directly, without the checks and vetoes of the CM calls.
#include <windows.h>
#include <qel_devtree_setup.h>

#include <cstring>
#include <new>

#include "DeviceTreeStore.h"

using DeviceTree::RegKey;
using DeviceTree::WString;
using DeviceTree::WStringView;

namespace {

template <typename Body>
CONFIGRET Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return CR_OUT_OF_MEMORY;
  } catch (...) {
    return CR_FAILURE;
  }
}

// The node that a set-up call names: it must be a node of the machine, not the root.
CONFIGRET ExistingNode(LPCWSTR deviceId, WString& id) {
  if (!deviceId) return CR_INVALID_POINTER;
  id = deviceId;
  if (!DeviceTree::IsValidInstanceId(id) || DeviceTree::IsRootId(id)) return CR_INVALID_DEVICE_ID;
  DeviceTree::TreeView tree;
  const DeviceTree::NodeRecord* node = tree.Find(id);
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  return node ? CR_SUCCESS : CR_NO_SUCH_DEVNODE;
}

}  // namespace

CONFIGRET QelDevTreeAddNode(LPCWSTR deviceId, LPCWSTR parentId, const QEL_DEVNODE_VALUE* values, ULONG valueCount,
                            PDEVINST node) {
  return Guarded([&]() -> CONFIGRET {
    if (!deviceId || (valueCount && !values)) return CR_INVALID_POINTER;
    WString id(deviceId);
    WString parent = (parentId && *parentId) ? WString(parentId) : WString(DeviceTree::kRootId);
    if (!DeviceTree::IsValidInstanceId(id) || DeviceTree::IsRootId(id) || !DeviceTree::IsValidInstanceId(parent)) {
      return CR_INVALID_DEVICE_ID;
    }
    DeviceTree::TreeView tree;
    if (!tree.Find(parent)) return tree.Error() ? tree.Error() : CR_NO_SUCH_DEVNODE;
    RegKey key;
    DWORD disposition = 0;
    LSTATUS status = key.Create(HKEY_LOCAL_MACHINE, DeviceTree::NodeKeyPath(id), REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, &disposition);
    if (status != ERROR_SUCCESS) return DeviceTree::RegistryToConfigRet(status);
    if (disposition != REG_CREATED_NEW_KEY) return CR_ALREADY_SUCH_DEVNODE;
    if (!DeviceTree::IsRootId(parent)) status = key.SetString(u"Parent", parent);
    for (ULONG i = 0; i < valueCount && status == ERROR_SUCCESS; ++i) {
      if (!values[i].Name || (values[i].Size && !values[i].Data)) {
        status = ERROR_INVALID_PARAMETER;
        break;
      }
      status = key.SetValue(values[i].Name, values[i].Type, values[i].Data, values[i].Size);
    }
    if (status != ERROR_SUCCESS) {
      // Leave no half-made node behind.
      key.Close();
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, DeviceTree::NodeKeyPath(id).c_str());
      return status == ERROR_INVALID_PARAMETER ? CR_INVALID_DATA : DeviceTree::RegistryToConfigRet(status);
    }
    if (!node) return CR_SUCCESS;
    return DeviceTree::HandleForNode(id, *node);
  });
}

CONFIGRET QelDevTreeRemoveNode(LPCWSTR deviceId) {
  return Guarded([&]() -> CONFIGRET {
    WString id;
    if (CONFIGRET status = ExistingNode(deviceId, id)) return status;
    DeviceTree::TreeView tree;
    return DeviceTree::DeleteSubtree(tree, id, false);
  });
}

CONFIGRET QelDevTreeSetProblem(LPCWSTR deviceId, ULONG problem) {
  return Guarded([&]() -> CONFIGRET {
    WString id;
    if (CONFIGRET status = ExistingNode(deviceId, id)) return status;
    if (problem == 0) return DeviceTree::DeleteStateValue(DeviceTree::kProblemField, id);
    return DeviceTree::SetStateValue(DeviceTree::kProblemField, id, REG_DWORD, &problem, sizeof(problem));
  });
}

CONFIGRET QelDevTreeSetHeldOpen(LPCWSTR deviceId, BOOL held, PNP_VETO_TYPE vetoType, LPCWSTR vetoName) {
  return Guarded([&]() -> CONFIGRET {
    WString id;
    if (CONFIGRET status = ExistingNode(deviceId, id)) return status;
    if (!held) return DeviceTree::DeleteStateValue(DeviceTree::kHeldOpenField, id);
    // The veto type, then the veto name with its terminator.
    DWORD type = static_cast<DWORD>(vetoType);
    WString name = vetoName ? WString(vetoName) : WString();
    std::vector<BYTE> data(sizeof(type) + (name.size() + 1) * sizeof(WCHAR), 0);
    std::memcpy(data.data(), &type, sizeof(type));
    std::memcpy(data.data() + sizeof(type), name.data(), name.size() * sizeof(WCHAR));
    return DeviceTree::SetStateValue(DeviceTree::kHeldOpenField, id, REG_BINARY, data.data(),
                                     static_cast<DWORD>(data.size()));
  });
}
