// Where the device tree lives in the registry store, and how a call reads it.
//
// The machine: one key per node, HKLM\SYSTEM\CurrentControlSet\Enum\<instance id>,
// with the property values, "Parent" (the parent's instance id; none means the
// root) and "Phantom" (REG_DWORD 1: known but not present). Disabled nodes carry
// CONFIGFLAG_DISABLED in "ConfigFlags".
//
// The run-time state beside it, in the volatile key HKLM\SYSTEM\QelDeviceTree:
//   "NextHandle"   REG_DWORD, the next handle to give
//   Handles        value <XXXXXXXX> = REG_SZ, the instance id the handle was given to
//   Instances      value <instance id> = REG_DWORD, the node's handle
//   Removed        value <instance id> = REG_DWORD 1: the node's subtree is removed
//   Problems       value <instance id> = REG_DWORD, the node's problem number
//   HeldOpen       value <instance id> = REG_BINARY, veto type + veto name
// Every value is found by its name, so that a call reads the marks of the nodes
// it looks at and no others. Whether a node is present, started or stopped is
// derived from these and from its ancestors.
#pragma once

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DeviceTreeRegistry.h"

namespace DeviceTree {

inline constexpr WStringView kEnumPath = u"SYSTEM\\CurrentControlSet\\Enum";
inline constexpr WStringView kClassPath = u"SYSTEM\\CurrentControlSet\\Control\\Class";

// The keys of the run-time state: its root, and those that hold one value per node.
enum class Runtime { Root, Handles, Instances, Removed, Problems, HeldOpen, Count };

struct NodeRecord {
  WString id;      // the key's own spelling when known, else as it was asked for
  WString parent;  // folded instance id of the parent (the root's when none is named)
  bool phantom = false;
  DWORD configFlags = 0;
  WString service;  // read only by scans that filter by service
  KeyRecord key;    // the node's key; id 0 for the root, which needs none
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

// What one call sees of the tree, in the call's one transaction: nodes and
// their marks are read when first needed and kept for the rest of the call.
class TreeView {
 public:
  explicit TreeView(Access access);

  Transaction& Store() { return m_Store; }
  // Turns the call's read transaction into a write transaction and forgets
  // everything read before, which may have changed in between.
  CONFIGRET Upgrade();

  // The node, or null when it has no key. The root always exists.
  const NodeRecord* Find(WStringView id);
  NodeState State(WStringView id);

  // The key at a path below HKEY_LOCAL_MACHINE, found once per call, or made
  // with the keys above it when it is missing and asked for; null when it is
  // missing or could not be made (see Error).
  enum class IfMissing { Leave, CreateLasting, CreateVolatile };
  KeyRecord* Key(WStringView path, IfMissing ifMissing = IfMissing::Leave);
  // The key of a node, Enum\<id>, as Key finds or makes it.
  KeyRecord* NodeKey(WStringView id, IfMissing ifMissing = IfMissing::Leave);
  // The run-time key, found, or created when `create` is set.
  KeyRecord* RuntimeKey(Runtime which, bool create);
  // Whether the node carries the mark of a removed subtree (its ancestors' are not looked at).
  bool IsRemoved(WStringView id);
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
  void NoteError(LSTATUS status);

 private:
  std::unique_ptr<NodeRecord> ReadRecord(const KeyRecord& key, WStringView id, bool withService);
  NodeState StateFromParent(const NodeRecord& node, const WString& folded, const NodeState& parent);
  DWORD ProblemMark(const WString& folded);
  void LoadMarks();
  void Forget();

  Transaction m_Store;
  std::unordered_map<WString, std::optional<KeyRecord>> m_Keys;  // folded path; empty: no such key
  std::unordered_map<WString, std::unique_ptr<NodeRecord>> m_Nodes;  // folded id; null: no such key
  std::unordered_map<WString, NodeState> m_States;
  std::vector<const NodeRecord*> m_Order;
  std::unordered_map<WString, std::vector<const NodeRecord*>> m_Children;
  bool m_AllLoaded = false;
  bool m_ChildrenBuilt = false;
  bool m_MarksLoaded = false;
  std::unordered_set<WString> m_Removed;  // after LoadMarks: folded ids
  std::unordered_map<WString, DWORD> m_Problems;
  CONFIGRET m_Error = CR_SUCCESS;
  NodeRecord m_Root;
};

// Runs body(tree) in one transaction of the store, committed when it answers CR_SUCCESS.
template <typename Body>
CONFIGRET RunInStore(Access access, Body&& body) {
  TreeView tree(access);
  CONFIGRET result = body(tree);
  if (result != CR_SUCCESS) return result;
  return RegistryToConfigRet(tree.Store().Commit());
}

// The handle of an existing node, given to it the first time it is asked for
// and kept for as long as the store lives. Giving one upgrades the call's
// transaction (see TreeView::Upgrade).
CONFIGRET HandleForNode(TreeView& tree, WStringView id, DEVINST& handle);
// The node a handle was given to: CR_INVALID_DEVNODE for a handle never given.
CONFIGRET IdForHandle(TreeView& tree, DEVINST handle, WString& id);

// Writes or deletes a node's value in a run-time key.
CONFIGRET SetRuntimeValue(TreeView& tree, Runtime which, WStringView id, DWORD type, const void* data, DWORD size);
CONFIGRET DeleteRuntimeValue(TreeView& tree, Runtime which, WStringView id);

// Deletes the keys of a node and of its descendants, their run-time marks
// and, when asked, their driver keys.
CONFIGRET DeleteSubtree(TreeView& tree, WStringView id, bool withDriverKeys);

}  // namespace DeviceTree
