#include "DeviceTreeStore.h"

#include <cstring>
#include <mutex>

namespace DeviceTree {

namespace {

WString Concat(WStringView a, WStringView separator, WStringView b) {
  WString result;
  result.reserve(a.size() + separator.size() + b.size());
  result.append(a).append(separator).append(b);
  return result;
}

WString StateValueName(WStringView field, WStringView id) { return Concat(field, u":", id); }

WString HandleKeyPath(DEVINST handle) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  WString name(8, u'0');
  for (int i = 7; i >= 0; --i, handle >>= 4) name[i] = kDigits[handle & 0xF];
  return Concat(kHandlesPath, u"\\", name);
}

// Spellings of instance identifiers as the last scan found their keys, so that
// a handle given after a scan records the key's own spelling without a search.
class SpellingCache {
 public:
  void Replace(std::unordered_map<WString, WString> spellings) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Spellings = std::move(spellings);
  }
  bool Find(const WString& folded, WString& spelling) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto found = m_Spellings.find(folded);
    if (found == m_Spellings.end()) return false;
    spelling = found->second;
    return true;
  }

 private:
  std::mutex m_Mutex;
  std::unordered_map<WString, WString> m_Spellings;
};

SpellingCache& Spellings() {
  static SpellingCache cache;
  return cache;
}

// The key's own spelling of an identifier, found part by part.
WString SearchSpelling(WStringView id) {
  WString spelling;
  RegKey level;
  if (level.Open(HKEY_LOCAL_MACHINE, kEnumPath, KEY_READ) != ERROR_SUCCESS) return WString(id);
  WStringView rest = id;
  while (!rest.empty()) {
    size_t end = rest.find(u'\\');
    WStringView part = rest.substr(0, end);
    rest = (end == WStringView::npos) ? WStringView() : rest.substr(end + 1);
    WString name;
    bool found = false;
    for (DWORD index = 0; level.EnumSubkey(index, name) == ERROR_SUCCESS; ++index) {
      if (SameId(name, part)) {
        found = true;
        break;
      }
    }
    if (!found) return WString(id);
    if (!spelling.empty()) spelling += u'\\';
    spelling += name;
    if (rest.empty()) break;
    RegKey next;
    if (next.Open(level.Get(), name, KEY_READ) != ERROR_SUCCESS) return WString(id);
    level = std::move(next);
  }
  return spelling;
}

WString CanonicalSpelling(WStringView id) {
  WString spelling;
  if (Spellings().Find(FoldId(id), spelling)) return spelling;
  return SearchSpelling(id);
}

// Opens a key of the run-time state, creating it (volatile) only when it is missing.
LSTATUS OpenRuntimeKey(WStringView path, RegKey& key) {
  LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS);
  if (IsNotFound(status)) status = key.Create(HKEY_LOCAL_MACHINE, path, REG_OPTION_VOLATILE, KEY_ALL_ACCESS);
  return status;
}

CONFIGRET AllocateHandle(const WString& id, DEVINST& handle) {
  RegKey runtime;
  LSTATUS status = OpenRuntimeKey(kRuntimePath, runtime);
  if (status != ERROR_SUCCESS) return RegistryToConfigRet(status);
  // Creating the handle's key is the claim: only one process creates it.
  DWORD candidate = std::max<DWORD>(runtime.QueryDword(u"NextHandle").value_or(0), kRootHandle + 1);
  for (;; ++candidate) {
    if (candidate == 0) return CR_OUT_OF_MEMORY;  // every handle has been given
    RegKey claim;
    DWORD disposition = 0;
    status = claim.Create(HKEY_LOCAL_MACHINE, HandleKeyPath(candidate), REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                          &disposition);
    if (status != ERROR_SUCCESS) return RegistryToConfigRet(status);
    if (disposition != REG_CREATED_NEW_KEY) continue;
    status = claim.SetString(u"Id", id);
    if (status != ERROR_SUCCESS) return RegistryToConfigRet(status);
    break;
  }
  runtime.SetDword(u"NextHandle", candidate + 1);  // only where the next search starts
  RegKey instances;
  status = OpenRuntimeKey(kInstancesPath, instances);
  if (status == ERROR_SUCCESS) status = instances.SetDword(id.c_str(), candidate);
  if (status != ERROR_SUCCESS) return RegistryToConfigRet(status);
  // A process that mapped the node at the same moment may have written last:
  // the store's answer is the one every later lookup gets.
  handle = instances.QueryDword(id.c_str()).value_or(candidate);
  return CR_SUCCESS;
}

bool IsSafeDriverKeyName(WStringView driver) {
  size_t separator = driver.find(u'\\');
  if (separator == WStringView::npos || driver.find(u'\\', separator + 1) != WStringView::npos) return false;
  WStringView classPart = driver.substr(0, separator);
  WStringView instancePart = driver.substr(separator + 1);
  auto isPlain = [](WStringView part) { return !part.empty() && part != u"." && part != u".."; };
  return isPlain(classPart) && isPlain(instancePart);
}

// Deletes an Enum key of an enumerator or device that no longer holds anything.
void PruneIfEmpty(WStringView path) {
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) != ERROR_SUCCESS) return;
  DWORD subkeys = 0;
  DWORD values = 0;
  if (key.Counts(subkeys, values) != ERROR_SUCCESS || subkeys != 0 || values != 0) return;
  key.Close();
  WString terminated(path);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, terminated.c_str());
}

}  // namespace

WString NodeKeyPath(WStringView id) { return Concat(kEnumPath, u"\\", id); }

LSTATUS RuntimeState::Load() {
  RegKey state;
  LSTATUS status = state.Open(HKEY_LOCAL_MACHINE, kStatePath, KEY_READ);
  if (IsNotFound(status)) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return status;
  WString name;
  DWORD type = 0;
  std::vector<BYTE> data;
  for (DWORD index = 0;; ++index) {
    status = state.EnumValue(index, name, type, data);
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    size_t separator = name.find(u':');
    if (separator == WString::npos) continue;
    WStringView field = WStringView(name).substr(0, separator);
    WString folded = FoldId(WStringView(name).substr(separator + 1));
    DWORD number = 0;
    if (data.size() >= sizeof(number)) std::memcpy(&number, data.data(), sizeof(number));
    if (field == kRemovedField) {
      m_Removed.insert(folded);
    } else if (field == kProblemField && number != 0) {
      m_Problems[folded] = number;
    } else if (field == kHeldOpenField) {
      Veto veto;
      veto.type = static_cast<PNP_VETO_TYPE>(number);
      if (data.size() > sizeof(number)) {
        veto.name = TextFromData(std::vector<BYTE>(data.begin() + sizeof(number), data.end()));
      }
      m_HeldOpen[folded] = std::move(veto);
    }
  }
}

DWORD RuntimeState::Problem(const WString& folded) const {
  auto found = m_Problems.find(folded);
  return found == m_Problems.end() ? 0 : found->second;
}

const Veto* RuntimeState::HeldOpen(const WString& folded) const {
  auto found = m_HeldOpen.find(folded);
  return found == m_HeldOpen.end() ? nullptr : &found->second;
}

TreeView::TreeView() { m_Root.id = WString(kRootId); }

void TreeView::NoteError(LSTATUS status) {
  if (m_Error == CR_SUCCESS && status != ERROR_SUCCESS && !IsNotFound(status)) {
    m_Error = RegistryToConfigRet(status);
  }
}

HKEY TreeView::EnumKey() {
  if (!m_EnumOpened) {
    m_EnumOpened = true;
    NoteError(m_Enum.Open(HKEY_LOCAL_MACHINE, kEnumPath, KEY_READ));
  }
  return m_Enum.Get();
}

std::unique_ptr<NodeRecord> TreeView::ReadRecord(HKEY parent, WStringView subkey, WStringView id,
                                                 bool withService) {
  RegKey key;
  LSTATUS status = key.Open(parent, subkey, KEY_QUERY_VALUE);
  if (status != ERROR_SUCCESS) {
    NoteError(status);
    return nullptr;
  }
  auto record = std::make_unique<NodeRecord>();
  record->id = WString(id);
  std::optional<WString> parentId = key.QueryString(u"Parent", &status);
  NoteError(status);
  record->parent = FoldId(parentId && !parentId->empty() ? WStringView(*parentId) : kRootId);
  record->phantom = key.QueryDword(u"Phantom", &status).value_or(0) != 0;
  NoteError(status);
  record->configFlags = key.QueryDword(u"ConfigFlags", &status).value_or(0);
  NoteError(status);
  if (withService) {
    record->service = key.QueryString(u"Service", &status).value_or(WString());
    NoteError(status);
  }
  return record;
}

const NodeRecord* TreeView::Insert(const WString& folded, std::unique_ptr<NodeRecord> record) {
  auto& slot = m_Nodes[folded];
  slot = std::move(record);
  return slot.get();
}

const NodeRecord* TreeView::Find(WStringView id) {
  if (IsRootId(id)) return &m_Root;
  WString folded = FoldId(id);
  auto found = m_Nodes.find(folded);
  if (found != m_Nodes.end()) return found->second.get();
  if (m_AllLoaded || !IsValidInstanceId(id) || !EnumKey()) return Insert(folded, nullptr);
  return Insert(folded, ReadRecord(EnumKey(), id, id, false));
}

const RuntimeState& TreeView::Runtime() {
  if (!m_RuntimeLoaded) {
    m_RuntimeLoaded = true;
    NoteError(m_Runtime.Load());
  }
  return m_Runtime;
}

NodeState TreeView::StateFromParent(const NodeRecord& node, const WString& folded, const NodeState& parent) {
  NodeState state;
  state.presence = Presence::Absent;
  if (!parent.IsStarted() || node.phantom || Runtime().IsRemoved(folded)) return state;
  state.presence = Presence::Present;
  state.problem = (node.configFlags & CONFIGFLAG_DISABLED) ? CM_PROB_DISABLED : Runtime().Problem(folded);
  return state;
}

NodeState TreeView::State(WStringView id) {
  if (IsRootId(id)) return NodeState{Presence::Present, 0};
  WString folded = FoldId(id);
  if (auto known = m_States.find(folded); known != m_States.end()) return known->second;
  if (!Find(id)) return NodeState{};

  // Walk up to an ancestor whose state is known, then settle the chain downwards.
  std::vector<std::pair<WString, const NodeRecord*>> chain;
  std::unordered_set<WString> onChain;
  NodeState above{Presence::Present, 0};
  WString current = folded;
  for (;;) {
    if (current == FoldId(kRootId)) break;
    if (auto known = m_States.find(current); known != m_States.end()) {
      above = known->second;
      break;
    }
    const NodeRecord* node = onChain.count(current) ? nullptr : Find(current);
    if (!node) {
      above = NodeState{};  // a missing ancestor, or a loop of parents: nothing below is present
      break;
    }
    onChain.insert(current);
    chain.emplace_back(current, node);
    current = node->parent;
  }
  for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
    above = StateFromParent(*link->second, link->first, above);
    m_States[link->first] = above;
  }
  return m_States[folded];
}

void TreeView::LoadAll(bool withService) {
  if (m_AllLoaded) return;
  m_AllLoaded = true;
  std::unordered_map<WString, WString> spellings;
  HKEY enumKey = EnumKey();
  WString enumerator, device, instance;
  if (enumKey) {
    for (DWORD e = 0;; ++e) {
      LSTATUS status = m_Enum.EnumSubkey(e, enumerator);
      if (status != ERROR_SUCCESS) {
        if (status != ERROR_NO_MORE_ITEMS) NoteError(status);
        break;
      }
      RegKey enumeratorKey;
      if (enumeratorKey.Open(enumKey, enumerator, KEY_READ) != ERROR_SUCCESS) continue;
      for (DWORD d = 0; enumeratorKey.EnumSubkey(d, device) == ERROR_SUCCESS; ++d) {
        RegKey deviceKey;
        if (deviceKey.Open(enumeratorKey.Get(), device, KEY_READ) != ERROR_SUCCESS) continue;
        for (DWORD i = 0; deviceKey.EnumSubkey(i, instance) == ERROR_SUCCESS; ++i) {
          WString id = enumerator + u"\\" + device + u"\\" + instance;
          if (IsRootId(id) || !IsValidInstanceId(id)) continue;
          WString folded = FoldId(id);
          if (!spellings.emplace(folded, id).second) continue;
          auto record = ReadRecord(deviceKey.Get(), instance, id, withService);
          if (!record) continue;
          // A record read earlier in this call stays where it is, under the key's spelling.
          auto& slot = m_Nodes[folded];
          if (slot) {
            *slot = std::move(*record);
          } else {
            slot = std::move(record);
          }
          m_Order.push_back(slot.get());
        }
      }
    }
  }
  Spellings().Replace(std::move(spellings));
}

const std::vector<const NodeRecord*>& TreeView::Children(WStringView id) {
  if (!m_ChildrenBuilt) {
    m_ChildrenBuilt = true;
    for (const NodeRecord* node : m_Order) m_Children[node->parent].push_back(node);
  }
  static const std::vector<const NodeRecord*> kNone;
  auto found = m_Children.find(FoldId(id));
  return found == m_Children.end() ? kNone : found->second;
}

std::vector<const NodeRecord*> TreeView::Subtree(WStringView id) {
  std::vector<const NodeRecord*> nodes;
  const NodeRecord* top = Find(id);
  if (!top) return nodes;
  std::unordered_set<WString> seen{FoldId(top->id)};
  nodes.push_back(top);
  for (size_t next = 0; next < nodes.size(); ++next) {
    for (const NodeRecord* child : Children(nodes[next]->id)) {
      if (seen.insert(FoldId(child->id)).second) nodes.push_back(child);
    }
  }
  return nodes;
}

const Veto* TreeView::FindVeto(WStringView id, WString& holder) {
  for (const NodeRecord* node : Subtree(id)) {
    if (State(node->id).presence != Presence::Present) continue;
    if (const Veto* veto = Runtime().HeldOpen(FoldId(node->id))) {
      holder = node->id;
      return veto;
    }
  }
  return nullptr;
}

CONFIGRET HandleForNode(WStringView id, DEVINST& handle) {
  if (IsRootId(id)) {
    handle = kRootHandle;
    return CR_SUCCESS;
  }
  WString name(id);
  RegKey instances;
  LSTATUS status = instances.Open(HKEY_LOCAL_MACHINE, kInstancesPath, KEY_QUERY_VALUE);
  if (status == ERROR_SUCCESS) {
    if (std::optional<DWORD> known = instances.QueryDword(name.c_str(), &status)) {
      handle = *known;
      return CR_SUCCESS;
    }
  }
  if (!IsNotFound(status)) return RegistryToConfigRet(status);
  return AllocateHandle(CanonicalSpelling(id), handle);
}

CONFIGRET IdForHandle(DEVINST handle, WString& id) {
  if (handle == kRootHandle) {
    id = WString(kRootId);
    return CR_SUCCESS;
  }
  RegKey key;
  LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, HandleKeyPath(handle), KEY_QUERY_VALUE);
  std::optional<WString> found;
  if (status == ERROR_SUCCESS) found = key.QueryString(u"Id", &status);
  if (found && !found->empty()) {
    id = std::move(*found);
    return CR_SUCCESS;
  }
  return IsNotFound(status) || status == ERROR_SUCCESS ? CR_INVALID_DEVNODE : RegistryToConfigRet(status);
}

CONFIGRET SetStateValue(WStringView field, WStringView id, DWORD type, const void* data, DWORD size) {
  RegKey state;
  LSTATUS status = OpenRuntimeKey(kStatePath, state);
  if (status == ERROR_SUCCESS) status = state.SetValue(StateValueName(field, id).c_str(), type, data, size);
  return RegistryToConfigRet(status);
}

CONFIGRET DeleteStateValue(WStringView field, WStringView id) {
  RegKey state;
  LSTATUS status = state.Open(HKEY_LOCAL_MACHINE, kStatePath, KEY_SET_VALUE);
  if (status == ERROR_SUCCESS) status = state.DeleteValue(StateValueName(field, id).c_str());
  return IsNotFound(status) ? CR_SUCCESS : RegistryToConfigRet(status);
}

CONFIGRET DeleteSubtree(TreeView& tree, WStringView id, bool withDriverKeys) {
  tree.LoadAll();
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  std::vector<const NodeRecord*> nodes = tree.Subtree(id);
  if (nodes.empty()) return CR_NO_SUCH_DEVNODE;

  std::vector<WString> driverKeys;
  if (withDriverKeys) {
    for (const NodeRecord* node : nodes) {
      RegKey key;
      if (key.Open(HKEY_LOCAL_MACHINE, NodeKeyPath(node->id), KEY_QUERY_VALUE) != ERROR_SUCCESS) continue;
      std::optional<WString> driver = key.QueryString(u"Driver");
      // The name comes from the machine file: it may only name a key of Control\Class.
      if (driver && IsSafeDriverKeyName(*driver)) driverKeys.push_back(Concat(kClassPath, u"\\", *driver));
    }
  }

  for (size_t i = 0; i < nodes.size(); ++i) {
    WString path = NodeKeyPath(nodes[i]->id);
    LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    if (i == 0 && status != ERROR_SUCCESS && !IsNotFound(status)) return RegistryToConfigRet(status);
    PruneIfEmpty(NodeKeyPath(LeadingParts(nodes[i]->id, 2)));
    PruneIfEmpty(NodeKeyPath(LeadingParts(nodes[i]->id, 1)));
  }
  for (const WString& path : driverKeys) RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  for (const NodeRecord* node : nodes) {
    for (WStringView field : {kRemovedField, kProblemField, kHeldOpenField}) DeleteStateValue(field, node->id);
  }
  return CR_SUCCESS;
}

}  // namespace DeviceTree
