// The read view of one call: nodes, their state and the run-time marks, read
// through the registry calls and kept for the rest of the call.
#include <algorithm>
#include <cstring>

#include "DeviceTreeStore.h"

namespace DeviceTree {

// Answers which nodes exist, who their parents are and whether they are present, reading the
// registry on demand and caching keys and nodes, misses included. Lookup fetches single nodes,
// while LoadAll reads the whole tree once, after which a miss is settled from memory. State is
// derived from the topmost ancestor downwards, starting from the root, which is seeded here and
// never read from a key. A failed read is answered like missing data and noted as the view's
// error, so callers must check the error as well as the answer. SharedView lends one process-wide
// view under a mutex and replaces it when the watched registry epoch changes.
TreeView::TreeView() {
  m_Root.record.id = WString(kRootId);
  m_Root.record.folded = FoldId(kRootId);
  m_Root.state = NodeState{Presence::Present, 0};
}

// The first failure wins and later ones are dropped. A missing key or value is an ordinary answer,
// not a failure.
void TreeView::NoteError(LSTATUS status) {
  if (m_Error == CR_SUCCESS && status != ERROR_SUCCESS && !IsNotFound(status)) {
    m_Error = RegistryToConfigRet(status);
  }
}

// A null result is cached too, so a missing or unreadable key is tried once per view. Only the
// noted error tells the two cases apart.
const RegKey* TreeView::Key(WStringView path) {
  WString folded = FoldId(path);
  if (auto known = m_Keys.find(folded); known != m_Keys.end()) return known->second.get();
  auto key = std::make_unique<RegKey>();
  LSTATUS status = key->Open(HKEY_LOCAL_MACHINE, path);
  NoteError(status);
  if (status != ERROR_SUCCESS) key.reset();
  return (m_Keys[folded] = std::move(key)).get();
}

const RegKey* TreeView::RuntimeKey(Runtime which) { return Key(RuntimePath(which)); }

const WString& TreeView::NodeOfKey(KeyId key) {
  static const WString kNone;
  if (auto known = m_pNodesOfKeys->find(key); known != m_pNodesOfKeys->end()) return known->second;
  KeyId root = 0;
  WString path;
  LSTATUS status = QelRegistry::KeyPathOfId(key, root, path);
  // The trailing backslash keeps a sibling key whose name merely starts like the Enum key from
  // matching.
  NoteError(status);
  // Only a key of the machine's Enum key, three levels down, is a node's.
  const WString below = WString(kEnumPath) + u"\\";
  if (status != ERROR_SUCCESS || root != QelRegistry::PredefinedRoot(HKEY_LOCAL_MACHINE) ||
      !SameId(WStringView(path).substr(0, below.size()), below)) {
    return kNone;
  }
  // A key that is no node's now may become one: only nodes are kept.
  WStringView id = WStringView(path).substr(below.size());
  if (!IsValidInstanceId(id) || IsRootId(id)) return kNone;
  return m_pNodesOfKeys->emplace(key, WString(id)).first->second;
}

// The value's name is the node's id. False covers a missing key, a missing value and a failed
// read; type and data count only on true.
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
  // Each call overwrites the shared type and data, so a result must be used before the next read.
  // A value of the wrong type, or a DWORD that is not four bytes long, counts as missing.
  auto read = [&](LPCWSTR name, DWORD wanted) {
    LSTATUS status = key.QueryValue(name, type, data);
    NoteError(status);
    bool text = wanted == REG_SZ && (type == REG_SZ || type == REG_EXPAND_SZ);
    return status == ERROR_SUCCESS && (text || (type == wanted && data.size() == sizeof(DWORD)));
  };
  WString parent = read(u"Parent", REG_SZ) ? TextFromData(data) : WString();
  // A node without a stored parent hangs directly below the root. Parents are kept folded so that
  // they can be compared and looked up as they are.
  record.parent = FoldId(parent.empty() ? kRootId : WStringView(parent));
  record.phantom = read(u"Phantom", REG_DWORD) && DwordFromData(data) != 0;
  record.configFlags = read(u"ConfigFlags", REG_DWORD) ? DwordFromData(data) : 0;
  if (withService && read(u"Service", REG_SZ)) record.service = TextFromData(data);
}

TreeView::Node& TreeView::NewNode(WStringView id, WString folded) {
  // m_Nodes keeps a view of this record's folded id and a pointer to the node, so a stored node
  // must not move and its folded id must not change.
  Node& node = m_Storage.emplace_back();
  node.record.id = WString(id);
  node.record.folded = std::move(folded);
  m_Nodes.insert_or_assign(WStringView(node.record.folded), &node);
  return node;
}

// Expects folded to be the folded form of id. A null result means that the node is missing, its id
// is invalid or its key could not be opened.
TreeView::Node* TreeView::Lookup(WStringView folded, WStringView id) {
  if (IsRootId(folded)) return &m_Root;
  if (auto found = m_Nodes.find(folded); found != m_Nodes.end()) return found->second;
  // Once everything is loaded, an id absent from m_Nodes has no node, and no key is opened for it.
  const RegKey* key = !m_AllLoaded && IsValidInstanceId(id) ? Key(Below(kEnumPath, id)) : nullptr;
  if (!key) {
    // The map's key is only a view, so the missing id needs storage of its own. The null entry
    // answers the next lookup without the registry.
    m_Nodes.emplace(m_MissingIds.emplace_back(folded), nullptr);
    return nullptr;
  }
  Node& node = NewNode(id, WString(folded));
  // The service is not read here, so it stays empty for a node found singly until LoadAll reads
  // the record again.
  ReadRecord(*key, node.record, false);
  return &node;
}

const NodeRecord* TreeView::Find(WStringView id) {
  Node* node = Lookup(FoldId(id), id);
  return node ? &node->record : nullptr;
}

void TreeView::LoadMarks() {
  if (m_MarksLoaded) return;
  // Set before reading, so a failed enumeration is not repeated. The marks may then be incomplete,
  // which the noted error reveals.
  m_MarksLoaded = true;
  WString name;
  DWORD type = 0;
  std::string data;
  for (Runtime which : {Runtime::Removed, Runtime::Problems}) {
    const RegKey* key = RuntimeKey(which);
    LSTATUS status = ERROR_SUCCESS;
    for (DWORD index = 0; key && (status = key->EnumValue(index, name, type, data)) == ERROR_SUCCESS; ++index) {
      if (which == Runtime::Removed) {
        // Being listed is the whole mark; the value's data does not matter. For problems, a stored
        // zero is the same as no mark.
        m_Removed.insert(FoldId(name));
      } else if (DWORD problem = DwordFromData(data)) {
        m_Problems[FoldId(name)] = problem;
      }
    }
    if (status != ERROR_NO_MORE_ITEMS) NoteError(status);
  }
}

// Spares a registry query per node when nothing is marked. The answer is worked out once: a stored
// count of 0 gives false, while a missing, unreadable or wrongly typed count gives true, so the
// marks themselves are then consulted.
bool TreeView::HasMarks() {
  if (!m_HasMarks) {
    DWORD type = 0;
    std::string data;
    const RegKey* root = RuntimeKey(Runtime::Root);
    LSTATUS status = root ? root->QueryValue(kMarksValue, type, data) : ERROR_FILE_NOT_FOUND;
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
  // The tests that need no registry come first, as IsRemoved may have to query a value.
  if (!parent.IsStarted() || node.phantom || IsRemoved(node.folded)) return state;
  state.presence = Presence::Present;
  // The disabled flag outranks a mark: a disabled node with problem mark 10 reports
  // CM_PROB_DISABLED, and its mark is not even read.
  state.problem = (node.configFlags & CONFIGFLAG_DISABLED) ? CM_PROB_DISABLED : ProblemMark(node.folded);
  return state;
}

// Works with a list instead of recursion, so deep trees cost no stack. For A below B below C below
// the root, the chain is A, B, C; C is settled first, then B, then A, and each result is stored
// for later calls.
NodeState TreeView::StateOf(Node& node) {
  if (node.state) return *node.state;
  // Walk up to an ancestor whose state is known, then settle the chain downwards.
  std::vector<Node*> chain{&node};
  // Stands for the root, which is present without a problem; it holds when the walk reaches the
  // root.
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

// Uses the folded id already in the record, sparing the folding that the overload for plain ids
// must do.
NodeState TreeView::State(const NodeRecord& record) {
  Node* node = Lookup(record.folded, record.id);
  return node ? StateOf(*node) : NodeState{};
}

void TreeView::LoadAll(bool withService) {
  if (m_AllLoaded) return;
  // With the marks in memory, working out states later takes no registry query per node.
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
        // An entry may exist and be null from an earlier failed lookup; NewNode then overwrites
        // it. The id is moved only afterwards, since NewNode copies from it.
        Node& node = found != m_Nodes.end() && found->second ? *found->second : NewNode(id, std::move(folded));
        node.record.id = std::move(id);
        ReadRecord(instanceKey, node.record, true);
        m_Order.push_back(&node.record);
      }
    }
  }
}

// Needs LoadAll first: the index is built once, on the first call, from the nodes LoadAll listed.
// A node without children gives an empty list.
const std::vector<const NodeRecord*>& TreeView::Children(WStringView id) {
  if (!m_ChildrenBuilt) {
    m_ChildrenBuilt = true;
    for (const NodeRecord* node : m_Order) m_Children[node->parent].push_back(node);
  }
  static const std::vector<const NodeRecord*> kNone;
  auto found = m_Children.find(FoldId(id));
  return found == m_Children.end() ? kNone : found->second;
}

// Breadth first, so a parent comes before its children: A with children B and C, and D below B,
// gives A, B, C, D. The list doubles as the queue, and the seen set ends loops of parents. An
// unknown id gives an empty list. Needs LoadAll first, as Children does.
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

// Picks the present held-open node nearest to the top, which itself counts with depth 0. With
// nodes held at depths 2 and 1, the one at 1 is reported; at equal depth the first enumerated
// stays. The veto is written only when the result is true.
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
    // Climbs from the held node towards the top. The visited set stops a loop of parents, and
    // ending anywhere but at the top means the node lies outside the subtree.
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
    // The data is a four-byte veto type followed by the name's text; data with nothing after the
    // type gives an empty name.
    veto.name = data.size() > sizeof(DWORD) ? TextFromData(std::string_view(data).substr(sizeof(DWORD))) : WString();
  }
  if (status != ERROR_NO_MORE_ITEMS) NoteError(status);
  return nearest != SIZE_MAX;
}
}  // namespace DeviceTree

namespace DeviceTree {

namespace {

// Everything here is used under the mutex. The present list belongs to the current view and is
// dropped with it, while nodesOfKeys outlives views until the store is opened anew.
struct Shared {
  std::mutex mutex;
  uint64_t epoch = 0;
  uint64_t opening = 0;                            // of the store the view was read from
  std::unordered_map<KeyId, WString> nodesOfKeys;  // that views of the opening found
  std::unique_ptr<TreeView> view;
  std::optional<WString> presentList;
};

Shared& TheShared() {
  static Shared* shared = new Shared();  // never destroyed: calls may come from static destructors
  return *shared;
}

}  // namespace

// Holds the mutex for the object's whole life, so calls using the view run one at a time, and a
// second SharedView on the same thread would block. Pointers taken from the view must not outlive
// this object.
SharedView::SharedView() {
  static std::once_flag watched;
  std::call_once(watched, [] { QelRegistry::WatchMachineSubtrees({WString(kEnumPath), RuntimePath(Runtime::Root)}); });
  Shared& shared = TheShared();
  m_lock = std::unique_lock<std::mutex>(shared.mutex);
  // Taken before the new view reads anything, so a change of epoch during its reads makes the next
  // SharedView start afresh.
  const uint64_t epoch = QelRegistry::WatchedEpoch();
  if (!shared.view || epoch != shared.epoch) {
    shared.view = std::make_unique<TreeView>();
    shared.presentList.reset();
    shared.epoch = epoch;
    if (const uint64_t opening = QelRegistry::StoreOpening(); opening != shared.opening) {
      shared.nodesOfKeys.clear();
      shared.opening = opening;
    }
    // NodeOfKey uses this map without a null check, so a new view must get it before use.
    shared.view->KeepNodesOfKeysIn(shared.nodesOfKeys);
  }
  m_pView = shared.view.get();
  m_pPresentList = &shared.presentList;
}

// m_lock is released only after this body, so the view is dropped under the mutex. The next
// SharedView then builds a new one even at the same epoch and clears the present list.
SharedView::~SharedView() {
  // A failure may pass; what was read around it is not trusted again.
  if (m_pView->Error() != CR_SUCCESS) TheShared().view.reset();
}

}  // namespace DeviceTree
