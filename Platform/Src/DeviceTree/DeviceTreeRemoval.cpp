// Removal of a node's subtree: its keys, their run-time marks and, when
// asked, their driver keys, in one transaction, with the handles' identifiers noted.
#include "DeviceTreeStore.h"

namespace DeviceTree {

namespace {

// A driver key name as Windows writes it, "{class guid}\NNNN": two plain parts, no dot names.
bool IsSafeDriverKeyName(WStringView driver) {
  size_t separator = driver.find(u'\\');
  if (separator == WStringView::npos || driver.find(u'\\', separator + 1) != WStringView::npos) return false;
  WStringView classPart = driver.substr(0, separator);
  WStringView instancePart = driver.substr(separator + 1);
  auto isPlain = [](WStringView part) { return !part.empty() && part != u"." && part != u".."; };
  return isPlain(classPart) && isPlain(instancePart);
}

enum class Deletion { Always, WhenEmpty };

// Deletes the key at path below HKEY_LOCAL_MACHINE, when there is one (and,
// when asked, only when it holds neither subkeys nor values).
LSTATUS DeleteKey(Transaction& store, WStringView path, Deletion deletion) {
  KeyRecord key;
  LSTATUS status = store.Open(Transaction::Machine(), path, key);
  if (IsNotFound(status)) return ERROR_SUCCESS;
  bool hasSubkeys = false;
  bool hasValues = false;
  if (status == ERROR_SUCCESS && deletion == Deletion::WhenEmpty) status = store.HasSubkeys(key.id, hasSubkeys);
  if (status == ERROR_SUCCESS && deletion == Deletion::WhenEmpty) status = store.HasValues(key.id, hasValues);
  if (status != ERROR_SUCCESS || hasSubkeys || hasValues) return status;
  return store.DeleteTree(key);
}

}  // namespace

CONFIGRET DeleteSubtree(TreeView& tree, WStringView id, bool withDriverKeys) {
  // Finding the descendants takes the Parent value of every node: no key of the
  // machine lists a node's children.
  tree.LoadAll();
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  std::vector<WString> ids;
  for (const NodeRecord* node : tree.Subtree(id)) ids.push_back(node->id);
  if (ids.empty()) return CR_NO_SUCH_DEVNODE;

  return WriteInStore([&](Transaction& store) -> CONFIGRET {
    LSTATUS status = ERROR_SUCCESS;
    std::vector<WString> driverKeys;
    for (const WString& node : ids) {
      KeyRecord key;
      CONFIGRET found = OpenNodeKey(store, node, key);
      if (found == CR_NO_SUCH_DEVNODE) continue;  // gone meanwhile
      if (found != CR_SUCCESS) return found;
      std::optional<WString> driver = withDriverKeys ? store.QueryString(key.id, u"Driver", status) : std::nullopt;
      // The name comes from the machine file: it may only name a key of Control\Class.
      if (driver && IsSafeDriverKeyName(*driver)) driverKeys.push_back(Below(kClassPath, *driver));
      if (status != ERROR_SUCCESS) return RegistryToConfigRet(status);
      if (CONFIGRET noted = NoteHandleOfDeletedNode(store, key.id, node)) return noted;
      status = store.DeleteTree(key);
      // The device's and the enumerator's keys go with their last node.
      for (size_t parts : {2, 1}) {
        if (status == ERROR_SUCCESS)
          status = DeleteKey(store, Below(kEnumPath, LeadingParts(node, parts)), Deletion::WhenEmpty);
      }
      if (status != ERROR_SUCCESS) return RegistryToConfigRet(status);
    }
    for (const WString& path : driverKeys) {
      if (LSTATUS deleted = DeleteKey(store, path, Deletion::Always)) return RegistryToConfigRet(deleted);
    }
    for (const WString& node : ids) {
      for (Runtime which : {Runtime::Removed, Runtime::Problems, Runtime::HeldOpen}) {
        if (CONFIGRET result = DeleteRuntimeValue(store, which, node)) return result;
      }
    }
    return CR_SUCCESS;
  });
}

}  // namespace DeviceTree
