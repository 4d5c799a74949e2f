// Device node handles: given once per node in a write transaction, kept for
// as long as the run-time state lives, and remembered by each process.
#include <algorithm>
#include <unordered_map>

#include "DeviceTreeStore.h"
#include "Kernel/Kernel.h"
#include "Text/Text.h"

namespace DeviceTree {

namespace {

constexpr WStringView kNextHandle = u"NextHandle";

WString HandleName(DEVINST handle) {
  WString name(8, u'0');
  for (int i = 7; i >= 0; --i, handle >>= 4) name[i] = static_cast<char16_t>(QelText::kUpperHexDigits[handle & 0xF]);
  return name;
}

// Handles and the nodes they were given to, as this process has seen them.
// A handle names one node for as long as the run-time state lives, so what
// is kept stays true while the state's generation is the one it was read under.
class HandleCache {
 public:
  bool FindId(uint64_t generation, DEVINST handle, WString& id) {
    QelKernel::MutexLock lock(m_Mutex);
    auto found = generation == m_Generation ? m_Ids.find(handle) : m_Ids.end();
    if (found == m_Ids.end()) return false;
    id = found->second;
    return true;
  }
  bool FindHandle(uint64_t generation, const WString& folded, DEVINST& handle) {
    QelKernel::MutexLock lock(m_Mutex);
    auto found = generation == m_Generation ? m_Handles.find(folded) : m_Handles.end();
    if (found == m_Handles.end()) return false;
    handle = found->second;
    return true;
  }
  void Add(uint64_t generation, DEVINST handle, const WString& id) {
    if (generation == 0) return;
    QelKernel::MutexLock lock(m_Mutex);
    if (generation != m_Generation) {
      m_Generation = generation;
      m_Ids.clear();
      m_Handles.clear();
    }
    m_Ids[handle] = id;
    m_Handles[FoldId(id)] = handle;
  }

 private:
  QelKernel::Mutex m_Mutex;
  uint64_t m_Generation QEL_GUARDED_BY(m_Mutex) = 0;
  std::unordered_map<DEVINST, WString> m_Ids QEL_GUARDED_BY(m_Mutex);
  std::unordered_map<WString, DEVINST> m_Handles QEL_GUARDED_BY(m_Mutex);  // folded id
};

HandleCache& Handles() {
  static HandleCache cache;
  return cache;
}

// The node's identifier as its keys spell it, part by part; as asked when it has no key.
WString KeySpelling(Transaction& store, WStringView id) {
  KeyRecord level;
  if (store.Open(Transaction::Machine(), kEnumPath, level) != ERROR_SUCCESS) return WString(id);
  WString spelling;
  for (WStringView rest = id; !rest.empty();) {
    size_t end = rest.find(u'\\');
    WString name;
    if (store.Open(level, rest.substr(0, end), level) != ERROR_SUCCESS ||
        store.KeyName(level.id, name) != ERROR_SUCCESS) {
      return WString(id);
    }
    if (!spelling.empty()) spelling += u'\\';
    spelling += name;
    rest = (end == WStringView::npos) ? WStringView() : rest.substr(end + 1);
  }
  return spelling;
}
}  // namespace

CONFIGRET HandleForNode(TreeView& tree, WStringView id, DEVINST& handle) {
  if (IsRootId(id)) {
    handle = kRootHandle;
    return CR_SUCCESS;
  }
  const uint64_t generation = tree.Generation();
  if (Handles().FindHandle(generation, FoldId(id), handle)) return CR_SUCCESS;
  DWORD type = 0;
  std::string data;
  if (tree.RuntimeValue(Runtime::Instances, id, type, data) && type == REG_DWORD && data.size() == sizeof(DWORD)) {
    handle = DwordFromData(data);
    Handles().Add(generation, handle, WString(id));
    return CR_SUCCESS;
  }
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  return WriteInStore([&](Transaction& store) { return HandleForNode(store, id, handle); });
}

CONFIGRET HandleForNode(Transaction& store, WStringView id, DEVINST& handle) {
  if (IsRootId(id)) {
    handle = kRootHandle;
    return CR_SUCCESS;
  }
  // Another process may have given it since the caller looked.
  KeyRecord runtime, handles, instances;
  LSTATUS status = OpenRuntimeKey(store, Runtime::Instances, false, instances);
  if (status == ERROR_SUCCESS) {
    if (std::optional<DWORD> known = store.QueryDword(instances.id, id, status)) {
      handle = *known;
      return CR_SUCCESS;
    }
  }
  if (status != ERROR_SUCCESS && !IsNotFound(status)) return RegistryToConfigRet(status);

  // The counter, the handle's entry and the node's, in the one transaction, so
  // that no other process can give the same handle.
  status = OpenRuntimeKey(store, Runtime::Root, true, runtime);
  if (status == ERROR_SUCCESS) status = OpenRuntimeKey(store, Runtime::Handles, true, handles);
  if (status == ERROR_SUCCESS) status = OpenRuntimeKey(store, Runtime::Instances, true, instances);
  if (status != ERROR_SUCCESS) return RegistryToConfigRet(status);
  DWORD candidate = std::max<DWORD>(store.QueryDword(runtime.id, kNextHandle, status).value_or(0), kRootHandle + 1);
  // A counter set back by hand must not give a handle twice.
  DWORD type = 0;
  std::string data;
  while (status == ERROR_SUCCESS && candidate > kRootHandle &&
         store.QueryValue(handles.id, HandleName(candidate), type, data) == ERROR_SUCCESS) {
    ++candidate;
  }
  if (status != ERROR_SUCCESS) return RegistryToConfigRet(status);
  if (candidate <= kRootHandle) return CR_OUT_OF_MEMORY;  // every handle has been given
  WString spelling = KeySpelling(store, id);
  status = store.SetString(handles, HandleName(candidate), spelling);
  if (status == ERROR_SUCCESS) status = store.SetDword(instances, spelling, candidate);
  if (status == ERROR_SUCCESS) status = store.SetDword(runtime, kNextHandle, candidate + 1);
  if (status != ERROR_SUCCESS) return RegistryToConfigRet(status);
  handle = candidate;
  return CR_SUCCESS;
}

CONFIGRET IdForHandle(TreeView& tree, DEVINST handle, WString& id) {
  if (handle == kRootHandle) {
    id = WString(kRootId);
    return CR_SUCCESS;
  }
  const uint64_t generation = tree.Generation();
  if (Handles().FindId(generation, handle, id)) return CR_SUCCESS;
  DWORD type = 0;
  std::string data;
  bool found = tree.RuntimeValue(Runtime::Handles, HandleName(handle), type, data);
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  WString text = found && type == REG_SZ ? TextFromData(data) : WString();
  if (text.empty()) return CR_INVALID_DEVNODE;
  Handles().Add(generation, handle, text);
  id = std::move(text);
  return CR_SUCCESS;
}
}  // namespace DeviceTree
