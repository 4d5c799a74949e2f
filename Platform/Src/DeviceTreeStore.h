// Where the device tree lives in the registry store, and how it is read.
//
// The machine: one key per node, HKLM\SYSTEM\CurrentControlSet\Enum\<instance id>,
// with the property values, "Parent" (the parent's instance id; none means the
// root) and "Phantom" (REG_DWORD 1: known but not present). Disabled nodes carry
// CONFIGFLAG_DISABLED in "ConfigFlags".
//
// The run-time state beside it, in the volatile key HKLM\SYSTEM\QelDeviceTree:
//   "NextHandle"          REG_DWORD, where the search for a free handle starts
//   Handles\<XXXXXXXX>    one key per handle ever given; "Id" names its node
//   Instances             value <instance id> = REG_DWORD handle
//   State                 "Removed:<id>" = 1, "Problem:<id>" = problem number,
//                         "HeldOpen:<id>" = REG_BINARY veto type + veto name
// Each change of state is one value written or deleted. Whether a node is
// present, started or stopped is derived from these and from its ancestors.
#pragma once

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DeviceTreeRegistry.h"

namespace DeviceTree {

inline constexpr WStringView kEnumPath = u"SYSTEM\\CurrentControlSet\\Enum";
inline constexpr WStringView kClassPath = u"SYSTEM\\CurrentControlSet\\Control\\Class";
inline constexpr WStringView kRuntimePath = u"SYSTEM\\QelDeviceTree";
inline constexpr WStringView kHandlesPath = u"SYSTEM\\QelDeviceTree\\Handles";
inline constexpr WStringView kInstancesPath = u"SYSTEM\\QelDeviceTree\\Instances";
inline constexpr WStringView kStatePath = u"SYSTEM\\QelDeviceTree\\State";

inline constexpr WStringView kRemovedField = u"Removed";
inline constexpr WStringView kProblemField = u"Problem";
inline constexpr WStringView kHeldOpenField = u"HeldOpen";

// The path of a node's key below HKEY_LOCAL_MACHINE.
WString NodeKeyPath(WStringView id);

struct NodeRecord {
  WString id;      // the key's own spelling when known, else as it was asked for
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
};

// The run-time marks of every node, read in one pass over the State key.
class RuntimeState {
 public:
  LSTATUS Load();
  bool IsRemoved(const WString& folded) const { return m_Removed.count(folded) != 0; }
  DWORD Problem(const WString& folded) const;
  const Veto* HeldOpen(const WString& folded) const;

 private:
  std::unordered_set<WString> m_Removed;
  std::unordered_map<WString, DWORD> m_Problems;
  std::unordered_map<WString, Veto> m_HeldOpen;
};

// What one call sees of the tree: nodes are read when first needed and kept
// for the rest of the call.
class TreeView {
 public:
  TreeView();

  // The node, or null when it has no key. The root always exists.
  const NodeRecord* Find(WStringView id);
  NodeState State(WStringView id);
  const RuntimeState& Runtime();

  // Reads every node of the machine, in the registry's order.
  void LoadAll(bool withService = false);
  const std::vector<const NodeRecord*>& AllNodes() const { return m_Order; }
  // After LoadAll: the node's children, in the registry's order.
  const std::vector<const NodeRecord*>& Children(WStringView id);
  // After LoadAll: the node and all its descendants, the node first.
  std::vector<const NodeRecord*> Subtree(WStringView id);
  // The first present node of the subtree that is held open, if any.
  const Veto* FindVeto(WStringView id, WString& holder);

  // CR_SUCCESS, or the failure of the store met while reading.
  CONFIGRET Error() const { return m_Error; }

 private:
  const NodeRecord* Insert(const WString& folded, std::unique_ptr<NodeRecord> record);
  std::unique_ptr<NodeRecord> ReadRecord(HKEY parent, WStringView subkey, WStringView id, bool withService);
  NodeState StateFromParent(const NodeRecord& node, const WString& folded, const NodeState& parent);
  void NoteError(LSTATUS status);
  HKEY EnumKey();

  RegKey m_Enum;
  bool m_EnumOpened = false;
  std::unordered_map<WString, std::unique_ptr<NodeRecord>> m_Nodes;  // folded id; null: no such key
  std::unordered_map<WString, NodeState> m_States;
  std::vector<const NodeRecord*> m_Order;
  std::unordered_map<WString, std::vector<const NodeRecord*>> m_Children;
  bool m_AllLoaded = false;
  bool m_ChildrenBuilt = false;
  RuntimeState m_Runtime;
  bool m_RuntimeLoaded = false;
  CONFIGRET m_Error = CR_SUCCESS;
  NodeRecord m_Root;
};

// The handle of an existing node, given to it the first time it is asked for
// and kept for as long as the store lives.
CONFIGRET HandleForNode(WStringView id, DEVINST& handle);
// The node a handle was given to: CR_INVALID_DEVNODE for a handle never given.
CONFIGRET IdForHandle(DEVINST handle, WString& id);

// Writes or deletes one run-time mark of a node.
CONFIGRET SetStateValue(WStringView field, WStringView id, DWORD type, const void* data, DWORD size);
CONFIGRET DeleteStateValue(WStringView field, WStringView id);

// Deletes the keys of a node and of its descendants, the node's own key first
// so that the whole subtree is gone at once, then their run-time marks and,
// when asked, their driver keys.
CONFIGRET DeleteSubtree(TreeView& tree, WStringView id, bool withDriverKeys);

}  // namespace DeviceTree
