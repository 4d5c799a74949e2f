// The run-time state beside the machine: its keys, made by the first change
// that needs them, and the marks of nodes (removed, problem, held open) with their count.
#include <iterator>

#include "DeviceTreeStore.h"

namespace DeviceTree {

namespace {

// Below HKLM\SYSTEM, which is a lasting key: only the run-time state is volatile.
constexpr WStringView kSystem = u"SYSTEM";
constexpr WStringView kRuntimeNames[] = {u"QelDeviceTree", u"QelDeviceTree\\Handles", u"QelDeviceTree\\Removed",
                                         u"QelDeviceTree\\Problems", u"QelDeviceTree\\HeldOpen"};
static_assert(std::size(kRuntimeNames) == static_cast<size_t>(Runtime::Count));

WStringView RuntimeName(Runtime which) { return kRuntimeNames[static_cast<size_t>(which)]; }

// Makes what is missing of the run-time state: every key of it at once, so
// that a read finds the keys it looks in, and with a new root its count of marks.
LSTATUS CreateRuntimeState(Transaction& store) {
  KeyRecord system, root, key;
  LSTATUS status = store.Create(Transaction::Machine(), kSystem, false, system);
  if (status == ERROR_SUCCESS) status = store.Open(system, RuntimeName(Runtime::Root), root);
  if (IsNotFound(status)) {
    status = store.Create(system, RuntimeName(Runtime::Root), true, root);
    if (status == ERROR_SUCCESS) status = store.SetDword(root, kMarksValue, 0);
  }
  for (WStringView name : kRuntimeNames) {
    if (status == ERROR_SUCCESS) status = store.Create(system, name, true, key);
  }
  return status;
}

// Keeps the root's count of Removed and Problems values in step with a value
// added (+1) or deleted (-1), so that a call can tell that no node has either.
LSTATUS CountMarks(Transaction& store, Runtime which, int change) {
  if (which != Runtime::Removed && which != Runtime::Problems) return ERROR_SUCCESS;
  KeyRecord root;
  LSTATUS status = OpenRuntimeKey(store, Runtime::Root, true, root);
  std::optional<DWORD> count = status == ERROR_SUCCESS ? store.QueryDword(root.id, kMarksValue, status) : std::nullopt;
  if (status != ERROR_SUCCESS) return status;
  // A count that is missing, or that would go below zero, is not known: it is dropped, so that every mark is looked up.
  if (!count || (change < 0 && *count == 0)) {
    status = store.DeleteValue(root, kMarksValue);
    return IsNotFound(status) ? ERROR_SUCCESS : status;
  }
  return store.SetDword(root, kMarksValue, static_cast<DWORD>(*count + change));
}

}  // namespace

WString Below(WStringView path, WStringView name) {
  WString joined;
  joined.reserve(path.size() + 1 + name.size());
  joined.append(path).append(u"\\").append(name);
  return joined;
}

WString RuntimePath(Runtime which) { return Below(kSystem, RuntimeName(which)); }

LSTATUS OpenRuntimeKey(Transaction& store, Runtime which, bool create, KeyRecord& key) {
  const WString path = RuntimePath(which);
  LSTATUS status = store.Open(Transaction::Machine(), path, key);
  if (!IsNotFound(status) || !create) return status;
  status = CreateRuntimeState(store);
  return status == ERROR_SUCCESS ? store.Open(Transaction::Machine(), path, key) : status;
}

CONFIGRET OpenNodeKey(Transaction& store, WStringView id, KeyRecord& key) {
  LSTATUS status = store.Open(Transaction::Machine(), Below(kEnumPath, id), key);
  return IsNotFound(status) ? CR_NO_SUCH_DEVNODE : RegistryToConfigRet(status);
}

CONFIGRET SetRuntimeValue(Transaction& store, Runtime which, WStringView id, DWORD type, const void* data, DWORD size) {
  KeyRecord key;
  LSTATUS status = OpenRuntimeKey(store, which, true, key);
  DWORD oldType = 0;
  std::string old;
  LSTATUS existed = status == ERROR_SUCCESS ? store.QueryValue(key.id, id, oldType, old) : status;
  if (existed != ERROR_SUCCESS && !IsNotFound(existed)) return RegistryToConfigRet(existed);
  if (status == ERROR_SUCCESS) status = store.SetValue(key, id, type, data, size);
  if (status == ERROR_SUCCESS && IsNotFound(existed)) status = CountMarks(store, which, +1);
  return RegistryToConfigRet(status);
}

CONFIGRET DeleteRuntimeValue(Transaction& store, Runtime which, WStringView id) {
  KeyRecord key;
  LSTATUS status = OpenRuntimeKey(store, which, false, key);
  if (status == ERROR_SUCCESS) status = store.DeleteValue(key, id);
  if (status == ERROR_SUCCESS) status = CountMarks(store, which, -1);
  return IsNotFound(status) ? CR_SUCCESS : RegistryToConfigRet(status);
}

}  // namespace DeviceTree
