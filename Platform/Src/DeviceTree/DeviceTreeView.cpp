#include "DeviceTreeStore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>

namespace DeviceTree {

namespace {

constexpr WStringView kNextHandle = u"NextHandle";
constexpr WStringView kGeneration = u"Generation";
constexpr WStringView kMarks = u"Marks";
// Below HKLM\SYSTEM, which is a lasting key: only the run-time state is volatile.
constexpr WStringView kSystem = u"SYSTEM";
constexpr WStringView kRuntimeNames[] = {u"QelDeviceTree",           u"QelDeviceTree\\Handles",
                                         u"QelDeviceTree\\Instances", u"QelDeviceTree\\Removed",
                                         u"QelDeviceTree\\Problems",  u"QelDeviceTree\\HeldOpen"};
static_assert(std::size(kRuntimeNames) == static_cast<size_t>(Runtime::Count));

WStringView RuntimeName(Runtime which) { return kRuntimeNames[static_cast<size_t>(which)]; }

WString Below(WStringView path, WStringView name) {
  WString joined;
  joined.reserve(path.size() + 1 + name.size());
  joined.append(path).append(u"\\").append(name);
  return joined;
}

WString HandleName(DEVINST handle) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  WString name(8, u'0');
  for (int i = 7; i >= 0; --i, handle >>= 4) name[i] = kDigits[handle & 0xF];
  return name;
}

bool IsSafeDriverKeyName(WStringView driver) {
  size_t separator = driver.find(u'\\');
  if (separator == WStringView::npos || driver.find(u'\\', separator + 1) != WStringView::npos) return false;
  WStringView classPart = driver.substr(0, separator);
  WStringView instancePart = driver.substr(separator + 1);
  auto isPlain = [](WStringView part) { return !part.empty() && part != u"." && part != u".."; };
  return isPlain(classPart) && isPlain(instancePart);
}

// A number that no other run-time state of any store is likely to carry.
uint64_t NewGeneration() {
  std::random_device source;
  return (static_cast<uint64_t>(source()) << 32 | source()) | 1;  // never 0, which means none
}

// Makes what is missing of the run-time state: every key of it at once, so
// that a read finds the keys it looks in, and with a new root the generation
// that names this state.
LSTATUS CreateRuntimeState(Transaction& store) {
  KeyRecord system, root, key;
  LSTATUS status = store.Create(Transaction::Machine(), kSystem, false, system);
  if (status == ERROR_SUCCESS) status = store.Open(system, RuntimeName(Runtime::Root), root);
  if (IsNotFound(status)) {
    uint64_t generation = NewGeneration();
    status = store.Create(system, RuntimeName(Runtime::Root), true, root);
    if (status == ERROR_SUCCESS) status = store.SetValue(root, kGeneration, REG_QWORD, &generation, sizeof(generation));
    if (status == ERROR_SUCCESS) status = store.SetDword(root, kMarks, 0);
  }
  for (WStringView name : kRuntimeNames) {
    if (status == ERROR_SUCCESS) status = store.Create(system, name, true, key);
  }
  return status;
}

// The run-time key in the transaction; when asked, made with the rest of the run-time state.
LSTATUS OpenRuntimeKey(Transaction& store, Runtime which, bool create, KeyRecord& key) {
  const WString path = Below(kSystem, RuntimeName(which));
  LSTATUS status = store.Open(Transaction::Machine(), path, key);
  if (!IsNotFound(status) || !create) return status;
  status = CreateRuntimeState(store);
  return status == ERROR_SUCCESS ? store.Open(Transaction::Machine(), path, key) : status;
}

// Handles and the nodes they were given to, as this process has seen them.
// A handle names one node for as long as the run-time state lives, so what
// is kept stays true while the state's generation is the one it was read under.
class HandleCache {
 public:
  bool FindId(uint64_t generation, DEVINST handle, WString& id) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto found = generation == m_Generation ? m_Ids.find(handle) : m_Ids.end();
    if (found == m_Ids.end()) return false;
    id = found->second;
    return true;
  }
  bool FindHandle(uint64_t generation, const WString& folded, DEVINST& handle) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto found = generation == m_Generation ? m_Handles.find(folded) : m_Handles.end();
    if (found == m_Handles.end()) return false;
    handle = found->second;
    return true;
  }
  void Add(uint64_t generation, DEVINST handle, const WString& id) {
    if (generation == 0) return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (generation != m_Generation) {
      m_Generation = generation;
      m_Ids.clear();
      m_Handles.clear();
    }
    m_Ids[handle] = id;
    m_Handles[FoldId(id)] = handle;
  }

 private:
  std::mutex m_Mutex;
  uint64_t m_Generation = 0;
  std::unordered_map<DEVINST, WString> m_Ids;
  std::unordered_map<WString, DEVINST> m_Handles;  // folded id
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

// Keeps the root's count of Removed and Problems values in step with a value
// added (+1) or deleted (-1), so that a call can tell that no node has either.
LSTATUS CountMarks(Transaction& store, Runtime which, int change) {
  if (which != Runtime::Removed && which != Runtime::Problems) return ERROR_SUCCESS;
  KeyRecord root;
  LSTATUS status = OpenRuntimeKey(store, Runtime::Root, true, root);
  std::optional<DWORD> count = status == ERROR_SUCCESS ? store.QueryDword(root.id, kMarks, status) : std::nullopt;
  if (status != ERROR_SUCCESS) return status;
  // A count that is missing, or that would go below zero, is not known: it is dropped, so that every mark is looked up.
  if (!count || (change < 0 && *count == 0)) {
    status = store.DeleteValue(root, kMarks);
    return IsNotFound(status) ? ERROR_SUCCESS : status;
  }
  return store.SetDword(root, kMarks, static_cast<DWORD>(*count + change));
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

TreeView::TreeView() {
  m_Root.record.id = WString(kRootId);
  m_Root.record.folded = FoldId(kRootId);
  m_Root.state = NodeState{Presence::Present, 0};
}

void TreeView::NoteError(LSTATUS status) {
  if (m_Error == CR_SUCCESS && status != ERROR_SUCCESS && !IsNotFound(status)) {
    m_Error = RegistryToConfigRet(status);
  }
}

const RegKey* TreeView::Key(WStringView path) {
  WString folded = FoldId(path);
  if (auto known = m_Keys.find(folded); known != m_Keys.end()) return known->second.get();
  auto key = std::make_unique<RegKey>();
  LSTATUS status = key->Open(HKEY_LOCAL_MACHINE, path);
  NoteError(status);
  if (status != ERROR_SUCCESS) key.reset();
  return (m_Keys[folded] = std::move(key)).get();
}

const RegKey* TreeView::RuntimeKey(Runtime which) { return Key(Below(kSystem, RuntimeName(which))); }

uint64_t TreeView::Generation() {
  if (!m_GenerationRead) {
    m_GenerationRead = true;
    DWORD type = 0;
    std::string data;
    const RegKey* root = RuntimeKey(Runtime::Root);
    LSTATUS status = root ? root->QueryValue(kGeneration, type, data) : ERROR_FILE_NOT_FOUND;
    NoteError(status);
    if (status == ERROR_SUCCESS && type == REG_QWORD && data.size() == sizeof(m_Generation)) {
      std::memcpy(&m_Generation, data.data(), sizeof(m_Generation));
    }
  }
  return m_Generation;
}

bool TreeView::RuntimeValue(Runtime which, WStringView id, DWORD& type, std::string& data) {
  const RegKey* key = RuntimeKey(which);
  if (!key) return false;
  LSTATUS status = key->QueryValue(id, type, data);
  NoteError(status);
  return status == ERROR_SUCCESS;
}

void TreeView::ReadRecord(const RegKey& key, NodeRecord& record, bool withService) {
  DWORD type = 0;
  std::string data;
  auto read = [&](LPCWSTR name, DWORD wanted) {
    LSTATUS status = key.QueryValue(name, type, data);
    NoteError(status);
    bool text = wanted == REG_SZ && (type == REG_SZ || type == REG_EXPAND_SZ);
    return status == ERROR_SUCCESS && (text || (type == wanted && data.size() == sizeof(DWORD)));
  };
  WString parent = read(u"Parent", REG_SZ) ? TextFromData(data) : WString();
  record.parent = FoldId(parent.empty() ? kRootId : WStringView(parent));
  record.phantom = read(u"Phantom", REG_DWORD) && DwordFromData(data) != 0;
  record.configFlags = read(u"ConfigFlags", REG_DWORD) ? DwordFromData(data) : 0;
  if (withService && read(u"Service", REG_SZ)) record.service = TextFromData(data);
}

TreeView::Node& TreeView::NewNode(WStringView id, WString folded) {
  Node& node = m_Storage.emplace_back();
  node.record.id = WString(id);
  node.record.folded = std::move(folded);
  m_Nodes.insert_or_assign(WStringView(node.record.folded), &node);
  return node;
}

TreeView::Node* TreeView::Lookup(WStringView folded, WStringView id) {
  if (IsRootId(folded)) return &m_Root;
  if (auto found = m_Nodes.find(folded); found != m_Nodes.end()) return found->second;
  const RegKey* key = !m_AllLoaded && IsValidInstanceId(id) ? Key(Below(kEnumPath, id)) : nullptr;
  if (!key) {
    m_Nodes.emplace(m_MissingIds.emplace_back(folded), nullptr);
    return nullptr;
  }
  Node& node = NewNode(id, WString(folded));
  ReadRecord(*key, node.record, false);
  return &node;
}

const NodeRecord* TreeView::Find(WStringView id) {
  Node* node = Lookup(FoldId(id), id);
  return node ? &node->record : nullptr;
}

void TreeView::LoadMarks() {
  if (m_MarksLoaded) return;
  m_MarksLoaded = true;
  WString name;
  DWORD type = 0;
  std::string data;
  for (Runtime which : {Runtime::Removed, Runtime::Problems}) {
    const RegKey* key = RuntimeKey(which);
    LSTATUS status = ERROR_SUCCESS;
    for (DWORD index = 0; key && (status = key->EnumValue(index, name, type, data)) == ERROR_SUCCESS; ++index) {
      if (which == Runtime::Removed) {
        m_Removed.insert(FoldId(name));
      } else if (DWORD problem = DwordFromData(data)) {
        m_Problems[FoldId(name)] = problem;
      }
    }
    if (status != ERROR_NO_MORE_ITEMS) NoteError(status);
  }
}

bool TreeView::HasMarks() {
  if (!m_HasMarks) {
    DWORD type = 0;
    std::string data;
    const RegKey* root = RuntimeKey(Runtime::Root);
    LSTATUS status = root ? root->QueryValue(kMarks, type, data) : ERROR_FILE_NOT_FOUND;
    NoteError(status);
    // Without a run-time state no node has marks; without the count, any may.
    m_HasMarks = root && !(status == ERROR_SUCCESS && type == REG_DWORD && DwordFromData(data) == 0);
  }
  return *m_HasMarks;
}

bool TreeView::IsRemoved(WStringView id) {
  if (m_MarksLoaded) return !m_Removed.empty() && m_Removed.count(FoldId(id)) != 0;
  DWORD type = 0;
  std::string data;
  return HasMarks() && RuntimeValue(Runtime::Removed, id, type, data);
}

DWORD TreeView::ProblemMark(const WString& folded) {
  if (m_MarksLoaded) {
    auto found = m_Problems.find(folded);
    return found == m_Problems.end() ? 0 : found->second;
  }
  DWORD type = 0;
  std::string data;
  return HasMarks() && RuntimeValue(Runtime::Problems, folded, type, data) ? DwordFromData(data) : 0;
}

NodeState TreeView::StateFromParent(const NodeRecord& node, const NodeState& parent) {
  NodeState state;
  state.presence = Presence::Absent;
  if (!parent.IsStarted() || node.phantom || IsRemoved(node.folded)) return state;
  state.presence = Presence::Present;
  state.problem = (node.configFlags & CONFIGFLAG_DISABLED) ? CM_PROB_DISABLED : ProblemMark(node.folded);
  return state;
}

NodeState TreeView::StateOf(Node& node) {
  if (node.state) return *node.state;
  // Walk up to an ancestor whose state is known, then settle the chain downwards.
  std::vector<Node*> chain{&node};
  NodeState above{Presence::Present, 0};
  for (;;) {
    const WString& parentId = chain.back()->record.parent;
    if (IsRootId(parentId)) break;
    Node* parent = Lookup(parentId, parentId);
    if (!parent || std::find(chain.begin(), chain.end(), parent) != chain.end()) {
      above = NodeState{};  // a missing ancestor, or a loop of parents: nothing below is present
      break;
    }
    if (parent->state) {
      above = *parent->state;
      break;
    }
    chain.push_back(parent);
  }
  for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
    above = StateFromParent((*link)->record, above);
    (*link)->state = above;
  }
  return above;
}

NodeState TreeView::State(WStringView id) {
  Node* node = Lookup(FoldId(id), id);
  return node ? StateOf(*node) : NodeState{};
}

NodeState TreeView::State(const NodeRecord& record) {
  Node* node = Lookup(record.folded, record.id);
  return node ? StateOf(*node) : NodeState{};
}

void TreeView::LoadAll(bool withService) {
  if (m_AllLoaded) return;
  LoadMarks();
  const RegKey* enumKey = Key(kEnumPath);
  m_AllLoaded = true;
  if (!enumKey) return;
  WString enumerator, device, instance;
  for (DWORD e = 0;; ++e) {
    LSTATUS status = enumKey->EnumSubkey(e, enumerator);
    if (status != ERROR_SUCCESS) {
      if (status != ERROR_NO_MORE_ITEMS) NoteError(status);
      break;
    }
    RegKey enumeratorKey;
    if (enumeratorKey.Open(enumKey->Get(), enumerator.c_str()) != ERROR_SUCCESS) continue;
    for (DWORD d = 0; enumeratorKey.EnumSubkey(d, device) == ERROR_SUCCESS; ++d) {
      RegKey deviceKey;
      if (deviceKey.Open(enumeratorKey.Get(), device.c_str()) != ERROR_SUCCESS) continue;
      for (DWORD i = 0; deviceKey.EnumSubkey(i, instance) == ERROR_SUCCESS; ++i) {
        WString id = enumerator + u"\\" + device + u"\\" + instance;
        RegKey instanceKey;
        if (IsRootId(id) || !IsValidInstanceId(id) ||
            instanceKey.Open(deviceKey.Get(), instance.c_str()) != ERROR_SUCCESS) {
          continue;
        }
        // A node read earlier in this call stays where it is, under the key's spelling.
        WString folded = FoldId(id);
        auto found = m_Nodes.find(folded);
        Node& node = found != m_Nodes.end() && found->second ? *found->second : NewNode(id, std::move(folded));
        node.record.id = std::move(id);
        ReadRecord(instanceKey, node.record, withService);
        m_Order.push_back(&node.record);
      }
    }
  }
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
  std::unordered_set<WStringView> seen{top->folded};
  nodes.push_back(top);
  for (size_t next = 0; next < nodes.size(); ++next) {
    for (const NodeRecord* child : Children(nodes[next]->folded)) {
      if (seen.insert(child->folded).second) nodes.push_back(child);
    }
  }
  return nodes;
}

bool TreeView::FindVeto(WStringView id, Veto& veto) {
  const RegKey* heldKey = RuntimeKey(Runtime::HeldOpen);
  if (!heldKey) return false;
  const WString top = FoldId(id);
  size_t nearest = SIZE_MAX;
  WString held;
  DWORD type = 0;
  std::string data;
  LSTATUS status = ERROR_SUCCESS;
  for (DWORD index = 0; (status = heldKey->EnumValue(index, held, type, data)) == ERROR_SUCCESS; ++index) {
    // How far below the top the held node is, if it is in the subtree at all.
    size_t depth = 0;
    std::unordered_set<WString> visited;
    WString current = FoldId(held);
    while (current != top && !IsRootId(current) && visited.insert(current).second) {
      const NodeRecord* node = Find(current);
      if (!node) break;
      current = node->parent;
      ++depth;
    }
    if (current != top || depth >= nearest || State(held).presence != Presence::Present) continue;
    nearest = depth;
    veto.holder = Find(held)->id;
    veto.type = static_cast<PNP_VETO_TYPE>(DwordFromData(data));
    veto.name = data.size() > sizeof(DWORD) ? TextFromData(std::string_view(data).substr(sizeof(DWORD))) : WString();
  }
  if (status != ERROR_NO_MORE_ITEMS) NoteError(status);
  return nearest != SIZE_MAX;
}

CONFIGRET OpenNodeKey(Transaction& store, WStringView id, KeyRecord& key) {
  LSTATUS status = store.Open(Transaction::Machine(), Below(kEnumPath, id), key);
  return IsNotFound(status) ? CR_NO_SUCH_DEVNODE : RegistryToConfigRet(status);
}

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

CONFIGRET SetRuntimeValue(Transaction& store, Runtime which, WStringView id, DWORD type, const void* data,
                          DWORD size) {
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
      if (status == ERROR_SUCCESS) status = store.DeleteTree(key);
      // The device's and the enumerator's keys go with their last node.
      for (size_t parts : {2, 1}) {
        if (status == ERROR_SUCCESS) status = DeleteKey(store, Below(kEnumPath, LeadingParts(node, parts)), Deletion::WhenEmpty);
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
