// Where the device tree lives in the registry store, and how a call reads and changes it.
//
// The machine: one key per node, HKLM\SYSTEM\CurrentControlSet\Enum\<instance id>,
// with the property values, "Parent" (the parent's instance id; none means the
// root) and "Phantom" (REG_DWORD 1: known but not present). Disabled nodes carry
// CONFIGFLAG_DISABLED in "ConfigFlags".
//
// A node's handle is the id of its key in the store.
//
// The run-time state beside it, in the volatile key HKLM\SYSTEM\QelDeviceTree,
// made by the first change that needs it; until then every node has its
// defaults (no marks), and reading writes nothing:
//   "Marks"        REG_DWORD, how many values Removed and Problems hold
//   Handles        value <XXXXXXXX> = REG_SZ, the instance id of a deleted node's handle
//   Removed        value <instance id> = REG_DWORD 1: the node's subtree is removed
//   Problems       value <instance id> = REG_DWORD, the node's problem number
//   HeldOpen       value <instance id> = REG_BINARY, veto type + veto name
// Every value is found by its name, so that a call reads the marks of the nodes
// it looks at and no others. Whether a node is present, started or stopped is
// derived from these and from its ancestors.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DeviceTreeAnswers.h"
#include "DeviceTreeRegistry.h"

namespace DeviceTree {

inline constexpr WStringView kEnumPath = u"SYSTEM\\CurrentControlSet\\Enum";
inline constexpr WStringView kClassPath = u"SYSTEM\\CurrentControlSet\\Control\\Class";

// The keys of the run-time state: its root, and those that hold one value per node.
enum class Runtime { Root, Handles, Removed, Problems, HeldOpen, Count };
// The value of the run-time state's root.
inline constexpr WStringView kMarksValue = u"Marks";

// path and name joined by a backslash.
WString Below(WStringView path, WStringView name);
// The path of a run-time key below HKEY_LOCAL_MACHINE.
WString RuntimePath(Runtime which);

struct NodeRecord {
  WString id;      // the key's own spelling when known, else as it was asked for
  WString folded;  // the instance id folded, as nodes are compared
  WString parent;  // folded instance id of the parent (the root's when none is named)
  bool phantom = false;
  DWORD configFlags = 0;
  WString service;  // read only by scans that filter by service
};

enum class Presence { Missing, Absent, Present };

struct NodeState {
  Presence presence = Presence::Missing;
  DWORD problem = 0;  // of a present node: 0 when it is started

  bool IsStarted() const { return presence == Presence::Present && problem == 0; }
};

struct Veto {
  PNP_VETO_TYPE type = PNP_VetoTypeUnknown;
  WString name;
  WString holder;  // the node held open
};

// What one call reads of the tree, through the registry calls: keys, nodes
// and their marks are read when first needed and kept for the rest of the call.
class TreeView {
 public:
  TreeView();

  // The node, or null when it has no key. The root always exists.
  const NodeRecord* Find(WStringView id);
  NodeState State(WStringView id);
  NodeState State(const NodeRecord& node);
  // Whether the node carries the mark of a removed subtree (its ancestors' are not looked at).
  bool IsRemoved(WStringView id);

  // The key at a path below HKEY_LOCAL_MACHINE, opened once per call; null when it is missing.
  const RegKey* Key(WStringView path);
  const RegKey* RuntimeKey(Runtime which);
  // The instance id of the node whose key has this id, as its keys spell
  // it, read once; empty when no node's key has it.
  const WString& NodeOfKey(KeyId key);
  // The nodes of keys are kept in `kept` from now on, which views of the
  // same opening of the store share: a key's id and path never change, and
  // a deleted key's node stays the one its handle names.
  void KeepNodesOfKeysIn(std::unordered_map<KeyId, WString>& kept) { m_pNodesOfKeys = &kept; }
  // A node's value in a run-time key; false when it has none.
  bool RuntimeValue(Runtime which, WStringView id, DWORD& type, std::string& data);

  // Reads every node of the machine, in the registry's order, and the marks
  // of all of them at once.
  void LoadAll(bool withService = false);
  const std::vector<const NodeRecord*>& AllNodes() const { return m_Order; }
  // After LoadAll: the node's children, in the registry's order.
  const std::vector<const NodeRecord*>& Children(WStringView id);
  // After LoadAll: the node and all its descendants, the node first.
  std::vector<const NodeRecord*> Subtree(WStringView id);

  // The present node of the subtree that is held open, nearest to the
  // subtree's top; found from the held nodes upwards, so that the cost is that
  // of their ancestors, whatever the size of the machine.
  bool FindVeto(WStringView id, Veto& veto);

  // CR_SUCCESS, or the first failure of the store met while reading.
  CONFIGRET Error() const { return m_Error; }

  // The answer kept for question and id (as asked), or the one that
  // compute(answer) gives, kept unless the store failed meanwhile: a view
  // shared between calls answers each question of a call once for as long as it lives.
  template <typename Compute>
  const Answer& Remembered(char16_t question, WStringView id, Compute&& compute) {
    if (const Answer* known = m_Answers.Find(question, id)) return *known;
    Answer answer;
    answer.result = compute(answer);
    if (m_Error != CR_SUCCESS) return Unkept(std::move(answer));
    return m_Answers.Keep(question, id, std::move(answer));
  }
  // As Remembered, for question number `question` (below 256) about a node's handle.
  template <typename Compute>
  const Answer& RememberedOf(DEVINST handle, unsigned question, Compute&& compute) {
    if (const Answer* known = m_HandleAnswers.Find(handle, question)) return *known;
    Answer answer;
    answer.result = compute(answer);
    if (m_Error != CR_SUCCESS || handle >= AnswersByHandle::kMaxIndexedHandles) return Unkept(std::move(answer));
    return m_HandleAnswers.Keep(handle, question, std::move(answer));
  }

 private:
  // The answer of the latest question that could not be kept, valid until the next such.
  const Answer& Unkept(Answer answer) {
    m_Unkept = std::move(answer);
    m_Unkept.bytes = m_Unkept.data;
    return m_Unkept;
  }
  // A node read in this call, with its state once it is settled.
  struct Node {
    NodeRecord record;
    std::optional<NodeState> state;
  };

  // The node of a folded id (id as asked), read when it is first asked for; null when it has no key.
  Node* Lookup(WStringView folded, WStringView id);
  NodeState StateOf(Node& node);
  // A new node, known by its folded id from now on.
  Node& NewNode(WStringView id, WString folded);
  // The values of the node's key into the record.
  void ReadRecord(const RegKey& key, NodeRecord& record, bool withService);
  NodeState StateFromParent(const NodeRecord& node, const NodeState& parent);
  DWORD ProblemMark(const WString& folded);
  // Whether any node may be removed or have a problem: when none does, no node's mark is looked up.
  bool HasMarks();
  void LoadMarks();
  void NoteError(LSTATUS status);

  std::unordered_map<WString, std::unique_ptr<RegKey>> m_Keys;  // folded path; null: no such key
  std::deque<Node> m_Storage;
  std::deque<WString> m_MissingIds;                // folded ids without a key, which m_Nodes refers to
  std::unordered_map<WStringView, Node*> m_Nodes;  // folded id (a view into the above); null: no such key
  std::vector<const NodeRecord*> m_Order;
  std::unordered_map<WStringView, std::vector<const NodeRecord*>> m_Children;  // folded parent id
  bool m_AllLoaded = false;
  bool m_ChildrenBuilt = false;
  bool m_MarksLoaded = false;
  std::unordered_set<WString> m_Removed;  // after LoadMarks: folded ids
  std::unordered_map<WString, DWORD> m_Problems;
  std::optional<bool> m_HasMarks;
  std::unordered_map<KeyId, WString> m_NodesOfKeys;  // the keys found to be nodes'
  std::unordered_map<KeyId, WString>* m_pNodesOfKeys = &m_NodesOfKeys;
  CONFIGRET m_Error = CR_SUCCESS;
  Node m_Root;
  AnswersByText m_Answers;
  AnswersByHandle m_HandleAnswers;
  Answer m_Unkept;
};

// The view that the calls share while the registry shows no change below the
// machine's Enum key or the run-time state, so that what one call read, down
// to the list of present devices, serves the next. One call at a time holds it.
class SharedView {
 public:
  SharedView();   // takes it; a view of an older state is dropped first
  ~SharedView();  // a view that met a failure of the store is not shared on
  SharedView(const SharedView&) = delete;
  SharedView& operator=(const SharedView&) = delete;

  TreeView& View() { return *m_pView; }
  // The unfiltered list of present devices of this view, once it is built.
  std::optional<WString>& PresentList() { return *m_pPresentList; }

 private:
  std::unique_lock<std::mutex> m_lock;
  TreeView* m_pView = nullptr;
  std::optional<WString>* m_pPresentList = nullptr;
};

// Runs body(store) in one write transaction, committed when it answers
// CR_SUCCESS. The body reads what it needs through the transaction: no
// TreeView and no registry call may be used inside it.
template <typename Body>
CONFIGRET WriteInStore(Body&& body) {
  Transaction store;
  CONFIGRET result = body(store);
  if (result != CR_SUCCESS) return result;
  return RegistryToConfigRet(store.Commit());
}

// The run-time key in the transaction; when asked, made with the rest of the run-time state.
LSTATUS OpenRuntimeKey(Transaction& store, Runtime which, bool create, KeyRecord& key);

// The key of a node in the transaction; CR_NO_SUCH_DEVNODE when it has none.
CONFIGRET OpenNodeKey(Transaction& store, WStringView id, KeyRecord& key);

// The handle of an existing node: CR_NO_SUCH_DEVNODE when it has no key.
CONFIGRET HandleForNode(TreeView& tree, WStringView id, DEVINST& handle);
// As HandleForNode, inside the caller's transaction.
CONFIGRET HandleForNode(Transaction& store, WStringView id, DEVINST& handle);
// The node a handle was given to, also after its key is deleted:
// CR_INVALID_DEVNODE for a handle never given.
CONFIGRET IdForHandle(TreeView& tree, DEVINST handle, WString& id);
// Before a node's key (of this id) is deleted: the handle's identifier, kept for its holders.
CONFIGRET NoteHandleOfDeletedNode(Transaction& store, KeyId key, WStringView id);

// Writes or deletes a node's value in a run-time key.
CONFIGRET SetRuntimeValue(Transaction& store, Runtime which, WStringView id, DWORD type, const void* data, DWORD size);
CONFIGRET DeleteRuntimeValue(Transaction& store, Runtime which, WStringView id);

// Deletes the keys of a node and of its descendants, their run-time marks
// and, when asked, their driver keys, in one transaction.
CONFIGRET DeleteSubtree(TreeView& tree, WStringView id, bool withDriverKeys);

}  // namespace DeviceTree
