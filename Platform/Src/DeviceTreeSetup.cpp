// The set-up calls of qel_devtree_setup.h: they change the machine and the
// run-time state directly, without the checks and vetoes of the CM calls.
#include <windows.h>
#include <qel_devtree_setup.h>

#include <cstring>
#include <new>

#include "DeviceTreeStore.h"

using DeviceTree::Access;
using DeviceTree::KeyRecord;
using DeviceTree::Runtime;
using DeviceTree::Transaction;
using DeviceTree::TreeView;
using DeviceTree::WString;

namespace {

// Runs body(tree) in one write transaction of the store; nothing thrown leaves it.
template <typename Body>
CONFIGRET Guarded(Body&& body) noexcept {
  try {
    return DeviceTree::RunInStore(Access::Write, body);
  } catch (const std::bad_alloc&) {
    return CR_OUT_OF_MEMORY;
  } catch (...) {
    return CR_FAILURE;
  }
}

// The node that a set-up call names: it must be a node of the machine, not the root.
CONFIGRET ExistingNode(TreeView& tree, LPCWSTR deviceId, WString& id) {
  if (!deviceId) return CR_INVALID_POINTER;
  id = deviceId;
  if (!DeviceTree::IsValidInstanceId(id) || DeviceTree::IsRootId(id)) return CR_INVALID_DEVICE_ID;
  const DeviceTree::NodeRecord* node = tree.Find(id);
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  return node ? CR_SUCCESS : CR_NO_SUCH_DEVNODE;
}

}  // namespace

CONFIGRET QelDevTreeAddNode(LPCWSTR deviceId, LPCWSTR parentId, const QEL_DEVNODE_VALUE* values, ULONG valueCount,
                            PDEVINST node) {
  return Guarded([&](TreeView& tree) -> CONFIGRET {
    if (!deviceId || (valueCount && !values)) return CR_INVALID_POINTER;
    WString id(deviceId);
    WString parent = (parentId && *parentId) ? WString(parentId) : WString(DeviceTree::kRootId);
    if (!DeviceTree::IsValidInstanceId(id) || DeviceTree::IsRootId(id) || !DeviceTree::IsValidInstanceId(parent)) {
      return CR_INVALID_DEVICE_ID;
    }
    if (!tree.Find(parent)) return tree.Error() ? tree.Error() : CR_NO_SUCH_DEVNODE;
    if (tree.NodeKey(id)) return CR_ALREADY_SUCH_DEVNODE;
    KeyRecord* key = tree.NodeKey(id, TreeView::IfMissing::CreateLasting);
    if (!key) return tree.Error();
    Transaction& store = tree.Store();
    LSTATUS status = DeviceTree::IsRootId(parent) ? ERROR_SUCCESS : store.SetString(*key, u"Parent", parent);
    for (ULONG i = 0; i < valueCount && status == ERROR_SUCCESS; ++i) {
      // A bad value fails the call, and the rolled-back transaction leaves no half-made node.
      if (!values[i].Name || (values[i].Size && !values[i].Data)) return CR_INVALID_DATA;
      status = store.SetValue(*key, values[i].Name, values[i].Type, values[i].Data, values[i].Size);
    }
    if (status != ERROR_SUCCESS) {
      return status == ERROR_INVALID_PARAMETER ? CR_INVALID_DATA : DeviceTree::RegistryToConfigRet(status);
    }
    if (!node) return CR_SUCCESS;
    return DeviceTree::HandleForNode(tree, id, *node);
  });
}

CONFIGRET QelDevTreeRemoveNode(LPCWSTR deviceId) {
  return Guarded([&](TreeView& tree) -> CONFIGRET {
    WString id;
    if (CONFIGRET status = ExistingNode(tree, deviceId, id)) return status;
    return DeviceTree::DeleteSubtree(tree, id, false);
  });
}

CONFIGRET QelDevTreeSetProblem(LPCWSTR deviceId, ULONG problem) {
  return Guarded([&](TreeView& tree) -> CONFIGRET {
    WString id;
    if (CONFIGRET status = ExistingNode(tree, deviceId, id)) return status;
    if (problem == 0) return DeviceTree::DeleteRuntimeValue(tree, Runtime::Problems, id);
    return DeviceTree::SetRuntimeValue(tree, Runtime::Problems, id, REG_DWORD, &problem, sizeof(problem));
  });
}

CONFIGRET QelDevTreeSetHeldOpen(LPCWSTR deviceId, BOOL held, PNP_VETO_TYPE vetoType, LPCWSTR vetoName) {
  return Guarded([&](TreeView& tree) -> CONFIGRET {
    WString id;
    if (CONFIGRET status = ExistingNode(tree, deviceId, id)) return status;
    if (!held) return DeviceTree::DeleteRuntimeValue(tree, Runtime::HeldOpen, id);
    // The veto type, then the veto name with its terminator.
    DWORD type = static_cast<DWORD>(vetoType);
    WString name = vetoName ? WString(vetoName) : WString();
    std::vector<BYTE> data(sizeof(type) + (name.size() + 1) * sizeof(WCHAR), 0);
    std::memcpy(data.data(), &type, sizeof(type));
    std::memcpy(data.data() + sizeof(type), name.data(), name.size() * sizeof(WCHAR));
    return DeviceTree::SetRuntimeValue(tree, Runtime::HeldOpen, id, REG_BINARY, data.data(),
                                       static_cast<DWORD>(data.size()));
  });
}
