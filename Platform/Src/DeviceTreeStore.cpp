/*
 * Reads and changes the device tree kept in the registry, in the one transaction owned by a
 * TreeView. Lookups by path go through Key and lookups by instance id through Find, and both
 * remember hits and misses in maps keyed by folded names. State combines a node's record and marks
 * with its ancestors' states, while Children and Subtree need LoadAll to have run first. The free
 * functions at the end give handles, write marks and delete subtrees through the same view. Read
 * failures collect in the view's error, so callers check Error after a lookup to tell a failure
 * from an absence.
 */
#include "DeviceTreeStore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace DeviceTree {

namespace {

constexpr WStringView kNextHandle = u"NextHandle";
// Indexed by the Runtime value, so the order here must follow the enum. The assertion below
// compares only the counts and would not notice two swapped paths.
constexpr WStringView kRuntimePaths[] = {u"SYSTEM\\QelDeviceTree",           u"SYSTEM\\QelDeviceTree\\Handles",
                                         u"SYSTEM\\QelDeviceTree\\Instances", u"SYSTEM\\QelDeviceTree\\Removed",
                                         u"SYSTEM\\QelDeviceTree\\Problems",  u"SYSTEM\\QelDeviceTree\\HeldOpen"};
static_assert(std::size(kRuntimePaths) == static_cast<size_t>(Runtime::Count));

size_t Index(Runtime which) { return static_cast<size_t>(which); }

// Fills eight uppercase hex digits from the right, keeping leading zeros, so that a handle has
// exactly one value name: 0x1A2B becomes 00001A2B.
WString HandleName(DEVINST handle) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  WString name(8, u'0');
  for (int i = 7; i >= 0; --i, handle >>= 4) name[i] = kDigits[handle & 0xF];
  return name;
}

// Data shorter than four bytes reads as 0, and bytes after the first four are ignored. FindVeto
// relies on the latter, since a name follows the number there.
DWORD DwordFromData(const std::string& data) {
  DWORD number = 0;
  if (data.size() >= sizeof(number)) std::memcpy(&number, data.data(), sizeof(number));
  return number;
}

// Accepts exactly two parts, neither of them empty, "." or "..": a\b passes, while a, a\b\c and
// ..\b do not.
bool IsSafeDriverKeyName(WStringView driver) {
  size_t separator = driver.find(u'\\');
  if (separator == WStringView::npos || driver.find(u'\\', separator + 1) != WStringView::npos) return false;
  WStringView classPart = driver.substr(0, separator);
  WStringView instancePart = driver.substr(separator + 1);
  auto isPlain = [](WStringView part) { return !part.empty() && part != u"." && part != u".."; };
  return isPlain(classPart) && isPlain(instancePart);
}

// The node's identifier as its keys spell it, part by part; as asked when it has no key.
WString KeySpelling(TreeView& tree, WStringView id) {
  WString spelling;
  WString path(kEnumPath);
  // For A\B\C this looks up Enum\A, Enum\A\B and Enum\A\B\C in turn, taking one name from each.
  // The path stays at Enum because the leading parts already include the earlier ones.
  for (size_t part = 1; part <= 3; ++part) {
    WStringView leading = LeadingParts(id, part);
    const KeyRecord* key = tree.Key(path + u"\\" + WString(leading));
    WString name;
    if (!key || tree.Store().KeyName(key->id, name) != ERROR_SUCCESS) return WString(id);
    if (!spelling.empty()) spelling += u'\\';
    spelling += name;
  }
  return spelling;
}

enum class Deletion { Always, WhenEmpty };

// Deletes the key at path below HKEY_LOCAL_MACHINE, when there is one (and,
// when asked, only when it holds neither subkeys nor values).
LSTATUS DeleteKey(Transaction& store, WStringView path, Deletion deletion) {
  KeyRecord key;
  LSTATUS status = store.Open(Transaction::Machine(), path, key);
  // A key that is already gone counts as deleted, so callers may ask twice for the same path.
  if (IsNotFound(status)) return ERROR_SUCCESS;
  bool hasSubkeys = false;
  std::vector<QelRegistry::ValueEntry> values;
  if (status == ERROR_SUCCESS && deletion == Deletion::WhenEmpty) status = store.HasSubkeys(key.id, hasSubkeys);
  if (status == ERROR_SUCCESS && deletion == Deletion::WhenEmpty) status = store.Values(key.id, values);
  // A key kept because it still holds something returns ERROR_SUCCESS here, so the caller can't
  // tell it from a deleted one.
  if (status != ERROR_SUCCESS || hasSubkeys || !values.empty()) return status;
  return store.DeleteTree(key);
}

}  // namespace

TreeView::TreeView(Access access) : m_Store(access) { m_Root.id = WString(kRootId); }

// Keeps the first real failure and ignores later ones. "Not found" is an ordinary answer and
// leaves the error alone.
void TreeView::NoteError(LSTATUS status) {
  if (m_Error == CR_SUCCESS && status != ERROR_SUCCESS && !IsNotFound(status)) {
    m_Error = RegistryToConfigRet(status);
  }
}

// Destroys the records and cached keys, so pointers got from Find, Key, AllNodes or Subtree dangle
// afterwards. The noted error is kept.
void TreeView::Forget() {
  m_Keys.clear();
  m_Nodes.clear();
  m_States.clear();
  m_Order.clear();
  m_Children.clear();
  m_AllLoaded = m_ChildrenBuilt = m_MarksLoaded = false;
  m_Removed.clear();
  m_Problems.clear();
}

CONFIGRET TreeView::Upgrade() {
  // A transaction that can already write keeps its cache, so pointers survive the call only in
  // this case.
  if (m_Store.CanWrite()) return CR_SUCCESS;
  Forget();
  return RegistryToConfigRet(m_Store.Upgrade());
}

KeyRecord* TreeView::Key(WStringView path, IfMissing ifMissing) {
  WString folded = FoldId(path);
  // A remembered miss answers only a plain lookup. A call that may create goes on past it, since
  // the key can still be made.
  if (auto known = m_Keys.find(folded); known != m_Keys.end() && (known->second || ifMissing == IfMissing::Leave)) {
    return known->second ? &*known->second : nullptr;
  }
  // Each level is looked up once per call, so that the nodes of one enumerator share its lookup.
  size_t slash = path.rfind(u'\\');
  KeyRecord parent = Transaction::Machine();
  if (slash != WStringView::npos) {
    // Only the key asked for is made volatile: the keys above it are made to last.
    KeyRecord* above =
        Key(path.substr(0, slash), ifMissing == IfMissing::Leave ? IfMissing::Leave : IfMissing::CreateLasting);
    if (!above) return nullptr;
    parent = *above;
  }
  WStringView name = path.substr(slash == WStringView::npos ? 0 : slash + 1);
  KeyRecord key;
  LSTATUS status = ifMissing == IfMissing::Leave
                       ? m_Store.Open(parent, name, key)
                       : m_Store.Create(parent, name, ifMissing == IfMissing::CreateVolatile, key);
  NoteError(status);
  // The slot is taken even on failure, so the miss is remembered. Pointers to map elements survive
  // later insertions, which lets callers hold several keys at once.
  std::optional<KeyRecord>& slot = m_Keys[folded];
  if (status == ERROR_SUCCESS) slot = key;
  return slot ? &*slot : nullptr;
}

KeyRecord* TreeView::NodeKey(WStringView id, IfMissing ifMissing) {
  return Key(WString(kEnumPath) + u"\\" + WString(id), ifMissing);
}

KeyRecord* TreeView::RuntimeKey(Runtime which, bool create) {
  // The root is made first and as volatile; otherwise Key would create it as a key above the one
  // asked for, and so make it lasting.
  if (create && which != Runtime::Root && !RuntimeKey(Runtime::Root, true)) return nullptr;
  return Key(kRuntimePaths[Index(which)], create ? IfMissing::CreateVolatile : IfMissing::Leave);
}

// False covers a missing key, a missing value and a failed read; only the last of these sets
// Error.
bool TreeView::RuntimeValue(Runtime which, WStringView id, DWORD& type, std::string& data) {
  KeyRecord* key = RuntimeKey(which, false);
  if (!key) return false;
  LSTATUS status = m_Store.QueryValue(key->id, id, type, data);
  NoteError(status);
  return status == ERROR_SUCCESS;
}

std::unique_ptr<NodeRecord> TreeView::ReadRecord(const KeyRecord& key, WStringView id, bool withService) {
  auto record = std::make_unique<NodeRecord>();
  record->id = WString(id);
  record->key = key;
  LSTATUS status = ERROR_SUCCESS;
  std::optional<WString> parentId = m_Store.QueryString(key.id, u"Parent", status);
  // Folded so that it can be compared with, and looked up among, the folded ids used as map keys.
  // A missing or empty value puts the node directly under the root.
  record->parent = FoldId(parentId && !parentId->empty() ? WStringView(*parentId) : kRootId);
  record->phantom = m_Store.QueryDword(key.id, u"Phantom", status).value_or(0) != 0;
  record->configFlags = m_Store.QueryDword(key.id, u"ConfigFlags", status).value_or(0);
  if (withService) record->service = m_Store.QueryString(key.id, u"Service", status).value_or(WString());
  NoteError(status);
  return record;
}

const NodeRecord* TreeView::Find(WStringView id) {
  if (IsRootId(id)) return &m_Root;
  WString folded = FoldId(id);
  auto found = m_Nodes.find(folded);
  if (found != m_Nodes.end()) return found->second.get();
  std::unique_ptr<NodeRecord> record;
  // After LoadAll an id that is not in the map has no node, so the registry is not asked again.
  // The null stored below makes later lookups of a missing id cheap as well.
  if (!m_AllLoaded && IsValidInstanceId(id)) {
    if (const KeyRecord* key = NodeKey(id)) record = ReadRecord(*key, id, false);
  }
  auto& slot = m_Nodes[folded];
  slot = std::move(record);
  return slot.get();
}

void TreeView::LoadMarks() {
  if (m_MarksLoaded) return;
  // Set before reading, so the marks are loaded at most once until Forget. A run-time key that
  // does not exist simply means no marks of that kind.
  m_MarksLoaded = true;
  std::vector<QelRegistry::ValueEntry> values;
  for (Runtime which : {Runtime::Removed, Runtime::Problems}) {
    KeyRecord* key = RuntimeKey(which, false);
    if (!key) continue;
    LSTATUS status = m_Store.Values(key->id, values);
    NoteError(status);
    if (status != ERROR_SUCCESS) continue;
    for (const QelRegistry::ValueEntry& value : values) {
      if (which == Runtime::Removed) {
        m_Removed.insert(FoldId(value.name));
      } else if (DWORD problem = DwordFromData(value.data)) {
        m_Problems[FoldId(value.name)] = problem;
      }
    }
  }
}

bool TreeView::IsRemoved(WStringView id) {
  // Once the marks are loaded the set answers, otherwise a single value is read. The value's
  // existence is the mark; its data is not looked at.
  if (m_MarksLoaded) return m_Removed.count(FoldId(id)) != 0;
  DWORD type = 0;
  std::string data;
  return RuntimeValue(Runtime::Removed, id, type, data);
}

// Expects an id that is already folded, as it is used directly as the map key.
DWORD TreeView::ProblemMark(const WString& folded) {
  if (m_MarksLoaded) {
    auto found = m_Problems.find(folded);
    return found == m_Problems.end() ? 0 : found->second;
  }
  DWORD type = 0;
  std::string data;
  return RuntimeValue(Runtime::Problems, folded, type, data) ? DwordFromData(data) : 0;
}

NodeState TreeView::StateFromParent(const NodeRecord& node, const WString& folded, const NodeState& parent) {
  NodeState state;
  state.presence = Presence::Absent;
  // A parent that is present but has a problem is not started, so its children are absent. A
  // disabled parent, for example, is Present with CM_PROB_DISABLED and its child is Absent.
  if (!parent.IsStarted() || node.phantom || IsRemoved(folded)) return state;
  state.presence = Presence::Present;
  // The disabled flag wins over a problem mark on the same node.
  state.problem = (node.configFlags & CONFIGFLAG_DISABLED) ? CM_PROB_DISABLED : ProblemMark(folded);
  return state;
}

NodeState TreeView::State(WStringView id) {
  if (IsRootId(id)) return NodeState{Presence::Present, 0};
  WString folded = FoldId(id);
  if (auto known = m_States.find(folded); known != m_States.end()) return known->second;
  // Only a node without a key is Missing. One that exists but can't be reached from a started
  // parent is Absent.
  if (!Find(id)) return NodeState{};

  // Walk up to an ancestor whose state is known, then settle the chain downwards.
  std::vector<std::pair<WString, const NodeRecord*>> chain;
  std::unordered_set<WString> onChain;
  // Starts as the root's state, which applies when the walk reaches the root without meeting a
  // known state.
  NodeState above{Presence::Present, 0};
  WString current = folded;
  for (;;) {
    if (IsRootId(current)) break;
    if (auto known = m_States.find(current); known != m_States.end()) {
      above = known->second;
      break;
    }
    // An id met twice means the parents form a loop; treating it as missing ends the walk.
    const NodeRecord* node = onChain.count(current) ? nullptr : Find(current);
    if (!node) {
      above = NodeState{};  // a missing ancestor, or a loop of parents: nothing below is present
      break;
    }
    onChain.insert(current);
    chain.emplace_back(current, node);
    current = node->parent;
  }
  // The chain runs from the node upwards, so it is settled in reverse, each state needing its
  // parent's. For A under B under the root, the chain is A, B; B is settled first, then A, and
  // both are remembered.
  for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
    above = StateFromParent(*link->second, link->first, above);
    m_States[link->first] = above;
  }
  return m_States[folded];
}

void TreeView::LoadAll(bool withService) {
  // The first call decides whether services are read; a later call with another withService
  // changes nothing.
  if (m_AllLoaded) return;
  LoadMarks();
  const KeyRecord* enumKey = Key(kEnumPath);
  m_AllLoaded = true;
  if (!enumKey) return;
  std::vector<QelRegistry::ChildEntry> enumerators, devices, instances;
  NoteError(m_Store.Subkeys(enumKey->id, enumerators));
  for (const QelRegistry::ChildEntry& enumerator : enumerators) {
    NoteError(m_Store.Subkeys(enumerator.id, devices));
    for (const QelRegistry::ChildEntry& device : devices) {
      NoteError(m_Store.Subkeys(device.id, instances));
      for (const QelRegistry::ChildEntry& instance : instances) {
        WString id = enumerator.name + u"\\" + device.name + u"\\" + instance.name;
        // The root has its own record, so a key spelt like it must not add a second one.
        if (IsRootId(id) || !IsValidInstanceId(id)) continue;
        KeyRecord key{instance.id, device.id, instance.isVolatile, 0};
        std::unique_ptr<NodeRecord> record = ReadRecord(key, id, withService);
        // A record read earlier in this call stays where it is, under the key's spelling.
        auto& slot = m_Nodes[FoldId(id)];
        // Overwriting in place keeps pointers from an earlier Find valid. An empty slot is either
        // new or a remembered miss.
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

const std::vector<const NodeRecord*>& TreeView::Children(WStringView id) {
  // The index is built once from the loaded order. Asking before LoadAll would fix an empty index
  // for the rest of the call.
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
  // Guards against loops of parents, so a node is listed once even when it is its own ancestor.
  std::unordered_set<WString> seen{FoldId(top->id)};
  nodes.push_back(top);
  // The result doubles as the queue of a breadth-first walk. It is indexed because push_back may
  // move the elements.
  for (size_t next = 0; next < nodes.size(); ++next) {
    for (const NodeRecord* child : Children(nodes[next]->id)) {
      if (seen.insert(FoldId(child->id)).second) nodes.push_back(child);
    }
  }
  return nodes;
}

bool TreeView::FindVeto(WStringView id, Veto& veto) {
  KeyRecord* heldKey = RuntimeKey(Runtime::HeldOpen, false);
  if (!heldKey) return false;
  std::vector<QelRegistry::ValueEntry> held;
  LSTATUS status = m_Store.Values(heldKey->id, held);
  NoteError(status);
  if (status != ERROR_SUCCESS) return false;
  const WString top = FoldId(id);
  size_t nearest = SIZE_MAX;
  for (const QelRegistry::ValueEntry& entry : held) {
    // How far below the top the held node is, if it is in the subtree at all.
    size_t depth = 0;
    std::unordered_set<WString> visited;
    WString current = FoldId(entry.name);
    // Climbs until it meets the top, the root, a missing node or an id already visited. Unless it
    // ended at the top, the entry is outside the subtree and is skipped below.
    while (current != top && !IsRootId(current) && visited.insert(current).second) {
      const NodeRecord* node = Find(current);
      if (!node) break;
      current = node->parent;
      ++depth;
    }
    // With B one level and C two levels below the top, both held and present, B at depth 1 wins
    // whichever comes first. At equal depth the earlier entry stays.
    if (current != top || depth >= nearest || State(entry.name).presence != Presence::Present) continue;
    nearest = depth;
    const NodeRecord* holder = Find(entry.name);
    veto.holder = holder ? holder->id : entry.name;
    veto.type = static_cast<PNP_VETO_TYPE>(DwordFromData(entry.data));
    // The name follows the four bytes of the type; data of four bytes or fewer gives an empty
    // name.
    veto.name = entry.data.size() > sizeof(DWORD) ? TextFromData(std::string_view(entry.data).substr(sizeof(DWORD)))
                                                   : WString();
  }
  return nearest != SIZE_MAX;
}

CONFIGRET HandleForNode(TreeView& tree, WStringView asked, DEVINST& handle) {
  if (IsRootId(asked)) {
    handle = kRootHandle;
    return CR_SUCCESS;
  }
  const WString id(asked);  // the caller's view may point into what an upgrade forgets
  DWORD type = 0;
  std::string data;
  bool known = tree.RuntimeValue(Runtime::Instances, id, type, data);
  // A known handle is returned without upgrading, so the write transaction is taken only when a
  // handle may have to be given.
  if (!known && tree.Error() == CR_SUCCESS && !tree.Store().CanWrite()) {
    if (CONFIGRET status = tree.Upgrade()) return status;
    known = tree.RuntimeValue(Runtime::Instances, id, type, data);  // another process may have given it meanwhile
  }
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  if (known && type == REG_DWORD && data.size() == sizeof(DWORD)) {
    handle = DwordFromData(data);
    return CR_SUCCESS;
  }

  // The first time: the counter, the handle's entry and the node's, in the
  // call's one transaction, so that no other process can give the same handle.
  Transaction& store = tree.Store();
  KeyRecord* runtime = tree.RuntimeKey(Runtime::Root, true);
  KeyRecord* handles = tree.RuntimeKey(Runtime::Handles, true);
  KeyRecord* instances = tree.RuntimeKey(Runtime::Instances, true);
  if (!runtime || !handles || !instances) return tree.Error() ? tree.Error() : CR_REGISTRY_ERROR;
  LSTATUS status = ERROR_SUCCESS;
  // With no counter stored, or one at or below the root's handle, numbering starts just after the
  // root's handle.
  DWORD candidate = std::max<DWORD>(store.QueryDword(runtime->id, kNextHandle, status).value_or(0), kRootHandle + 1);
  // A counter set back by hand must not give a handle twice.
  while (status == ERROR_SUCCESS && candidate > kRootHandle &&
         store.QueryValue(handles->id, HandleName(candidate), type, data) == ERROR_SUCCESS) {
    // Past the largest DWORD this wraps to 0, which ends the loop and is caught by the check on
    // candidate below.
    ++candidate;
  }
  if (status != ERROR_SUCCESS) return RegistryToConfigRet(status);
  if (candidate <= kRootHandle) return CR_OUT_OF_MEMORY;  // every handle has been given
  WString spelling = KeySpelling(tree, id);
  // Both directions and the counter must be stored together. A failure skips the remaining writes,
  // and RunInStore commits only on success, so half an assignment is not kept.
  status = store.SetString(*handles, HandleName(candidate), spelling);
  if (status == ERROR_SUCCESS) status = store.SetDword(*instances, spelling, candidate);
  if (status == ERROR_SUCCESS) status = store.SetDword(*runtime, kNextHandle, candidate + 1);
  if (status != ERROR_SUCCESS) return RegistryToConfigRet(status);
  handle = candidate;
  return CR_SUCCESS;
}

// Answers from the handle's entry alone and does not check that the node still exists.
CONFIGRET IdForHandle(TreeView& tree, DEVINST handle, WString& id) {
  if (handle == kRootHandle) {
    id = WString(kRootId);
    return CR_SUCCESS;
  }
  DWORD type = 0;
  std::string data;
  bool found = tree.RuntimeValue(Runtime::Handles, HandleName(handle), type, data);
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  WString text = found && type == REG_SZ ? TextFromData(data) : WString();
  if (text.empty()) return CR_INVALID_DEVNODE;
  id = std::move(text);
  return CR_SUCCESS;
}

// Creates the run-time key when needed and writes straight to the store. Marks and states that the
// view has already read are not updated.
CONFIGRET SetRuntimeValue(TreeView& tree, Runtime which, WStringView id, DWORD type, const void* data, DWORD size) {
  KeyRecord* key = tree.RuntimeKey(which, true);
  if (!key) return tree.Error() ? tree.Error() : CR_REGISTRY_ERROR;
  return RegistryToConfigRet(tree.Store().SetValue(*key, id, type, data, size));
}

CONFIGRET DeleteRuntimeValue(TreeView& tree, Runtime which, WStringView id) {
  KeyRecord* key = tree.RuntimeKey(which, false);
  // With no key there is nothing to delete, so this is CR_SUCCESS unless a read has failed.
  if (!key) return tree.Error();
  LSTATUS status = tree.Store().DeleteValue(*key, id);
  return IsNotFound(status) ? CR_SUCCESS : RegistryToConfigRet(status);
}

CONFIGRET DeleteSubtree(TreeView& tree, WStringView id, bool withDriverKeys) {
  // Subtree finds descendants through Children, which needs the whole tree loaded.
  tree.LoadAll();
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  std::vector<const NodeRecord*> nodes = tree.Subtree(id);
  if (nodes.empty()) return CR_NO_SUCH_DEVNODE;
  Transaction& store = tree.Store();
  LSTATUS status = ERROR_SUCCESS;
  std::vector<WString> driverKeys;
  // Driver names are collected before any deletion, because they are values of the node keys
  // deleted next.
  for (const NodeRecord* node : nodes) {
    std::optional<WString> driver =
        withDriverKeys ? store.QueryString(node->key.id, u"Driver", status) : std::nullopt;
    // The name comes from the machine file: it may only name a key of Control\Class.
    if (driver && IsSafeDriverKeyName(*driver)) driverKeys.push_back(WString(kClassPath) + u"\\" + *driver);
  }
  const WString enumPrefix = WString(kEnumPath) + u"\\";
  for (const NodeRecord* node : nodes) {
    if (status == ERROR_SUCCESS) status = store.DeleteTree(node->key);
    // The device's and the enumerator's keys go with their last node.
    for (size_t parts : {2, 1}) {
      if (status == ERROR_SUCCESS) {
        status = DeleteKey(store, enumPrefix + WString(LeadingParts(node->id, parts)), Deletion::WhenEmpty);
      }
    }
  }
  for (const WString& path : driverKeys) {
    // Nodes may name the same driver key; the second deletion finds nothing and succeeds.
    if (status == ERROR_SUCCESS) status = DeleteKey(store, path, Deletion::Always);
  }
  if (status != ERROR_SUCCESS) return RegistryToConfigRet(status);
  for (const NodeRecord* node : nodes) {
    // The Handles and Instances entries stay, so a node created again under the same id gets its
    // former handle.
    for (Runtime which : {Runtime::Removed, Runtime::Problems, Runtime::HeldOpen}) {
      if (CONFIGRET result = DeleteRuntimeValue(tree, which, node->id)) return result;
    }
  }
  return CR_SUCCESS;
}

}  // namespace DeviceTree
