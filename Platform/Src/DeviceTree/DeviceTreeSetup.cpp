// The set-up calls of qel_devtree_setup.h: they change the machine and the
// run-time state directly, without the checks and vetoes of the CM calls.
#include <windows.h>
#include <qel_devtree_setup.h>

#include <cstring>
#include <new>

#include "DeviceTreeStore.h"

using DeviceTree::KeyRecord;
using DeviceTree::Runtime;
using DeviceTree::Transaction;
using DeviceTree::TreeView;
using DeviceTree::WString;

namespace {

template <typename Body>
CONFIGRET Guarded(Body&& body) noexcept {
  // No exception may leave these calls, as noexcept would end the process. One thrown inside
  // WriteInStore skips its Commit on the way here.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return CR_OUT_OF_MEMORY;
  } catch (...) {
    return CR_FAILURE;
  }
}

// The node that a set-up call names: it must be a node of the machine, not the root.
CONFIGRET ExistingNode(Transaction& store, LPCWSTR deviceId, WString& id) {
  if (!deviceId) return CR_INVALID_POINTER;
  id = deviceId;
  // Checked before the text is joined to the Enum path: with fewer than three parts it could name
  // an enumerator's or a device's key instead of a node's.
  if (!DeviceTree::IsValidInstanceId(id) || DeviceTree::IsRootId(id)) return CR_INVALID_DEVICE_ID;
  KeyRecord key;
  return DeviceTree::OpenNodeKey(store, id, key);
}

// Runs change(store, id) in one write transaction, for an existing node.
template <typename Change>
CONFIGRET ChangeNode(LPCWSTR deviceId, Change&& change) {
  // The existence check and the change share one transaction, so the node cannot vanish between
  // them. Any result but CR_SUCCESS leaves the change uncommitted.
  return Guarded([&]() {
    return DeviceTree::WriteInStore([&](Transaction& store) -> CONFIGRET {
      WString id;
      if (CONFIGRET status = ExistingNode(store, deviceId, id)) return status;
      return change(store, id);
    });
  });
}

}  // namespace

CONFIGRET QelDevTreeAddNode(LPCWSTR deviceId, LPCWSTR parentId, const QEL_DEVNODE_VALUE* values, ULONG valueCount,
                            PDEVINST node) {
  return Guarded([&]() -> CONFIGRET {
    if (!deviceId || (valueCount && !values)) return CR_INVALID_POINTER;
    WString id(deviceId);
    // A null or empty parent means the root.
    WString parent = (parentId && *parentId) ? WString(parentId) : WString(DeviceTree::kRootId);
    if (!DeviceTree::IsValidInstanceId(id) || DeviceTree::IsRootId(id) || !DeviceTree::IsValidInstanceId(parent)) {
      return CR_INVALID_DEVICE_ID;
    }
    // The node, its values and its handle in one transaction: a bad value leaves nothing behind.
    return DeviceTree::WriteInStore([&](Transaction& store) -> CONFIGRET {
      KeyRecord key;
      // The root is accepted without a lookup; any other parent must already have a key.
      if (!DeviceTree::IsRootId(parent)) {
        if (CONFIGRET status = DeviceTree::OpenNodeKey(store, parent, key)) return status;
      }
      CONFIGRET exists = DeviceTree::OpenNodeKey(store, id, key);
      // Only CR_NO_SUCH_DEVNODE lets the creation go on; a failed lookup is returned as it is, not
      // taken for a free name.
      if (exists != CR_NO_SUCH_DEVNODE) return exists == CR_SUCCESS ? CR_ALREADY_SUCH_DEVNODE : exists;
      LSTATUS status = store.Create(Transaction::Machine(), WString(DeviceTree::kEnumPath) + u"\\" + id, false, key);
      // A child of the root gets no Parent value, since its absence already means the root. The
      // caller's values are written afterwards, so one named Parent would replace this.
      if (status == ERROR_SUCCESS && !DeviceTree::IsRootId(parent)) status = store.SetString(key, u"Parent", parent);
      for (ULONG i = 0; i < valueCount && status == ERROR_SUCCESS; ++i) {
        // Null data is accepted only with size 0. Returning here drops the node and the values
        // already written.
        if (!values[i].Name || (values[i].Size && !values[i].Data)) return CR_INVALID_DATA;
        status = store.SetValue(key, values[i].Name, values[i].Type, values[i].Data, values[i].Size);
      }
      if (status != ERROR_SUCCESS) {
        // SetValue answers ERROR_INVALID_PARAMETER for a name that is too long, which is the
        // caller's mistake and not a registry failure.
        return status == ERROR_INVALID_PARAMETER ? CR_INVALID_DATA : DeviceTree::RegistryToConfigRet(status);
      }
      // Asked for through the same transaction, because the new key is not committed yet.
      return node ? DeviceTree::HandleForNode(store, id, *node) : CR_SUCCESS;
    });
  });
}

CONFIGRET QelDevTreeRemoveNode(LPCWSTR deviceId) {
  return Guarded([&]() -> CONFIGRET {
    if (!deviceId) return CR_INVALID_POINTER;
    WString id(deviceId);
    if (!DeviceTree::IsValidInstanceId(id) || DeviceTree::IsRootId(id)) return CR_INVALID_DEVICE_ID;
    TreeView tree;
    // Not run through ChangeNode, because DeleteSubtree reads with a TreeView, which may not be
    // used inside a transaction, and then opens its own. Descendants go too, driver keys stay, and
    // a missing node gives CR_NO_SUCH_DEVNODE.
    return DeviceTree::DeleteSubtree(tree, id, false);
  });
}

CONFIGRET QelDevTreeSetProblem(LPCWSTR deviceId, ULONG problem) {
  return ChangeNode(deviceId, [&](Transaction& store, const WString& id) {
    // Problem 0 means none, so the mark is deleted rather than stored as zero; clearing a node
    // that has no mark succeeds.
    if (problem == 0) return DeviceTree::DeleteRuntimeValue(store, Runtime::Problems, id);
    return DeviceTree::SetRuntimeValue(store, Runtime::Problems, id, REG_DWORD, &problem, sizeof(problem));
  });
}

CONFIGRET QelDevTreeSetHeldOpen(LPCWSTR deviceId, BOOL held, PNP_VETO_TYPE vetoType, LPCWSTR vetoName) {
  return ChangeNode(deviceId, [&](Transaction& store, const WString& id) {
    if (!held) return DeviceTree::DeleteRuntimeValue(store, Runtime::HeldOpen, id);
    // The veto type, then the veto name with its terminator.
    DWORD type = static_cast<DWORD>(vetoType);
    WString name = vetoName ? WString(vetoName) : WString();
    // For the name "App" this is 4 + (3 + 1) * 2 = 12 bytes. The zero fill supplies the
    // terminator, as only the characters are copied; a null name leaves just the type and a
    // terminator.
    std::vector<BYTE> data(sizeof(type) + (name.size() + 1) * sizeof(WCHAR), 0);
    std::memcpy(data.data(), &type, sizeof(type));
    std::memcpy(data.data() + sizeof(type), name.data(), name.size() * sizeof(WCHAR));
    return DeviceTree::SetRuntimeValue(store, Runtime::HeldOpen, id, REG_BINARY, data.data(),
                                       static_cast<DWORD>(data.size()));
  });
}
