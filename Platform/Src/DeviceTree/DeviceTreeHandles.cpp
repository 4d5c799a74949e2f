// Device node handles: the id of the node's key in the store. The store never
// gives a key's id to another, so every process finds the same handle for a
// node by reading alone, and a handle is never given to two nodes. When a
// node's key is deleted, the handle's identifier is noted in the run-time
// state, so that the handle keeps naming it.
#include <limits>

#include "DeviceTreeStore.h"
#include "Text/Text.h"

namespace DeviceTree {

namespace {

WString HandleName(DEVINST handle) {
  WString name(8, u'0');
  for (int i = 7; i >= 0; --i, handle >>= 4) name[i] = static_cast<char16_t>(QelText::kUpperHexDigits[handle & 0xF]);
  return name;
}

CONFIGRET HandleOfKey(KeyId key, DEVINST& handle) {
  // A store that made more keys than a handle can number has no handle left for a new one.
  if (key <= static_cast<KeyId>(kRootHandle) || key > static_cast<KeyId>(std::numeric_limits<DEVINST>::max())) {
    return CR_OUT_OF_MEMORY;
  }
  handle = static_cast<DEVINST>(key);
  return CR_SUCCESS;
}

}  // namespace

CONFIGRET HandleForNode(TreeView& tree, WStringView id, DEVINST& handle) {
  if (IsRootId(id)) {
    handle = kRootHandle;
    return CR_SUCCESS;
  }
  const RegKey* key = tree.Key(Below(kEnumPath, id));
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  return key ? HandleOfKey(key->Id(), handle) : CR_NO_SUCH_DEVNODE;
}

CONFIGRET HandleForNode(Transaction& store, WStringView id, DEVINST& handle) {
  if (IsRootId(id)) {
    handle = kRootHandle;
    return CR_SUCCESS;
  }
  KeyRecord key;
  if (CONFIGRET status = OpenNodeKey(store, id, key)) return status;
  return HandleOfKey(key.id, handle);
}

CONFIGRET IdForHandle(TreeView& tree, DEVINST handle, WString& id) {
  if (handle == kRootHandle) {
    id = WString(kRootId);
    return CR_SUCCESS;
  }
  const WString& node = tree.NodeOfKey(handle);
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  if (!node.empty()) {
    id = node;
    return CR_SUCCESS;
  }
  DWORD type = 0;
  std::string data;
  bool noted = tree.RuntimeValue(Runtime::Handles, HandleName(handle), type, data);
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  WString text = noted && type == REG_SZ ? TextFromData(data) : WString();
  if (text.empty()) return CR_INVALID_DEVNODE;
  id = std::move(text);
  return CR_SUCCESS;
}

CONFIGRET NoteHandleOfDeletedNode(Transaction& store, KeyId key, WStringView id) {
  DEVINST handle = 0;
  if (HandleOfKey(key, handle) != CR_SUCCESS) return CR_SUCCESS;  // a key no handle was given for
  const WString text(id);
  return SetRuntimeValue(store, Runtime::Handles, HandleName(handle), REG_SZ, text.c_str(),
                         static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

}  // namespace DeviceTree
