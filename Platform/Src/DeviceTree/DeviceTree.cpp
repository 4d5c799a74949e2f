// The cfgmgr32 subset over the registry store. Argument checks come in the
// order Windows makes them; a handle never given answers CR_INVALID_DEVNODE,
// a handle whose node is gone or not present CR_NO_SUCH_DEVNODE. A call reads
// what it needs first, then makes its change in one write transaction.
#include <windows.h>
#include <cfgmgr32.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "DeviceTreeFaults.h"
#include "DeviceTreeProperties.h"
#include "DeviceTreeStore.h"

using DeviceTree::IsRootId;
using DeviceTree::KeyRecord;
using DeviceTree::NodeState;
using DeviceTree::Presence;
using DeviceTree::Transaction;
using DeviceTree::TreeView;
using DeviceTree::WString;
using DeviceTree::WStringView;

namespace {

// Answers the CM_ device calls: locating and listing devices, reading and writing their
// properties, walking the tree, and enabling, disabling, removing or restarting a node. Every
// entry point runs its body through Guarded, directly or by way of WithTree, so an injected result
// can replace it and exceptions become CR_ codes. A body usually turns the handle into an
// identifier, checks the node, and answers from the view, which keeps some answers for later
// calls. Changes go through WriteInStore or DeleteSubtree. A view reports failed reads through
// Error(), so that is asked before a missing node is believed.
constexpr ULONG kRemoveFlags = CM_REMOVE_UI_NOT_OK | CM_REMOVE_NO_RESTART;
// The filters BuildIdList understands; any other bit is refused with CR_INVALID_FLAG.
constexpr ULONG kListFlags = CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_SERVICE | CM_GETIDLIST_FILTER_PRESENT;

// Runs an operation after its injected fault or callback; nothing thrown leaves it.
template <typename Body>
CONFIGRET Guarded(QEL_CM_OPERATION operation, Body&& body) noexcept {
  try {
    // Any result other than CR_SUCCESS, which is zero, ends the call before its body has checked
    // an argument or read the tree.
    if (CONFIGRET injected = DeviceTree::EnterOperation(operation)) return injected;
    return body();
  } catch (const std::bad_alloc&) {
    return CR_OUT_OF_MEMORY;
  } catch (...) {
    return CR_FAILURE;
  }
}

// As Guarded, with a view of the tree for the operation.
template <typename Body>
CONFIGRET WithTree(QEL_CM_OPERATION operation, Body&& body) noexcept {
  return Guarded(operation, [&]() {
    // Made inside the guarded body, so that an exception while the view is taken also becomes a
    // CR_ code, and released only after body has returned.
    DeviceTree::SharedView shared;
    return body(shared.View());
  });
}

// The questions about a node's handle whose answers a view keeps: its status
// (asked with flags 0, or with flags that are refused) and each property.
unsigned StatusQuestion(ULONG flags) { return flags == 0 ? 0 : 1; }
// Numbers 0 and 1 belong to StatusQuestion, so properties start at 2 (property 1 asks question 3)
// and the two kinds never share a kept answer.
unsigned PropertyQuestion(ULONG property) { return 2 + property; }

CONFIGRET HandleToId(TreeView& tree, DEVINST handle, WString& id) {
  // Zero is never a handle, so it is refused without a lookup.
  if (handle == 0) return CR_INVALID_DEVNODE;
  return DeviceTree::IdForHandle(tree, handle, id);
}

// CR_NO_SUCH_DEVNODE when the node is gone. Whether it is present is not
// asked, so its ancestors are not read.
CONFIGRET NodeExists(TreeView& tree, const WString& id) {
  const DeviceTree::NodeRecord* node = tree.Find(id);
  // A failed read may also leave node null, so the error is reported first and not taken for a
  // missing node.
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  return node ? CR_SUCCESS : CR_NO_SUCH_DEVNODE;
}

// The state of a present node: CR_NO_SUCH_DEVNODE when it is gone or not present.
CONFIGRET NodeStateOf(TreeView& tree, const WString& id, NodeState& state) {
  // state is filled in even when the result is a failure; callers use it only after CR_SUCCESS.
  state = tree.State(id);
  if (tree.Error() != CR_SUCCESS) return tree.Error();
  return state.presence == Presence::Present ? CR_SUCCESS : CR_NO_SUCH_DEVNODE;
}

ULONG StatusBits(const WString& id, const NodeState& state) {
  // The root has no problem code to look at and cannot be disabled, so its status is fixed and
  // state is not used.
  if (IsRootId(id)) return DN_DRIVER_LOADED | DN_STARTED;
  ULONG bits = DN_DISABLEABLE;
  // A node either has a problem or is loaded and started, never both. DN_DISABLEABLE is set in
  // both cases.
  bits |= state.problem ? DN_HAS_PROBLEM : (DN_DRIVER_LOADED | DN_STARTED);
  // Looks at the first part of the identifier only, so ROOT\X\0000 gets the bit and USB\X\0000
  // does not.
  if (DeviceTree::SameId(DeviceTree::LeadingParts(id, 1), u"ROOT")) bits |= DN_ROOT_ENUMERATED;
  return bits;
}

void ReportVeto(PPNP_VETO_TYPE vetoType, LPWSTR vetoName, ULONG nameLength, PNP_VETO_TYPE type, WStringView name) {
  if (vetoType) *vetoType = type;
  // Both outputs are optional. The test for zero also keeps nameLength - 1 from wrapping round to
  // a huge length.
  if (vetoName && nameLength) {
    // A name that is too long is cut and still terminated: with nameLength 4, "ABCDEF" is stored
    // as "ABC".
    size_t length = std::min<size_t>(name.size(), nameLength - 1);
    std::copy_n(name.data(), length, vetoName);
    vetoName[length] = u'\0';
  }
}

// The instance identifier a caller passed, read no further than the longest
// an identifier can be; false when it is longer.
bool CallerId(const WCHAR* text, WStringView& id) {
  size_t length = 0;
  while (length < MAX_DEVICE_ID_LEN && text[length] != u'\0') ++length;
  // The loop stops at a terminator or at MAX_DEVICE_ID_LEN units, so anything but zero here means
  // the text is too long. id is left alone in that case.
  if (text[length] != u'\0') return false;
  // A view into the caller's buffer, not a copy.
  id = WStringView(text, length);
  return true;
}

bool MatchesEnumerator(const DeviceTree::NodeRecord& node, WStringView filter) {
  // Compares as many leading parts as the filter has: "USB" has no backslash and is matched
  // against one part, "USB\VID_1" against two.
  size_t parts = static_cast<size_t>(std::count(filter.begin(), filter.end(), u'\\')) + 1;
  return DeviceTree::SameId(DeviceTree::LeadingParts(node.id, parts), filter);
}

// The device instance identifiers that pass the filter, each ended by a zero
// character, the list by an empty string; the root comes first. The list is
// read in place, while shared lives: the view's kept list of present
// devices, or the one built here.
CONFIGRET BuildIdList(DeviceTree::SharedView& shared, PCWSTR filter, ULONG flags, WString& built, WStringView& list) {
  if (flags & ~kListFlags) return CR_INVALID_FLAG;
  const bool byEnumerator = flags & CM_GETIDLIST_FILTER_ENUMERATOR;
  const bool byService = flags & CM_GETIDLIST_FILTER_SERVICE;
  const bool presentOnly = flags & CM_GETIDLIST_FILTER_PRESENT;
  // The two filters share the one filter string, so they cannot be combined.
  if (byEnumerator && byService) return CR_INVALID_FLAG;
  // A filter string is needed only with one of these flags; without them it is ignored, even when
  // it is not null.
  if ((byEnumerator || byService) && (!filter || !*filter)) return CR_INVALID_POINTER;
  WStringView filterText = (byEnumerator || byService) ? WStringView(filter) : WStringView();

  // The size query and the list query of one enumeration read one build of the list.
  const bool plain = flags == CM_GETIDLIST_FILTER_PRESENT;
  // Only the list with exactly the PRESENT flag is kept, because any other flags would select
  // different nodes.
  if (plain && shared.PresentList()) {
    list = *shared.PresentList();
    return CR_SUCCESS;
  }
  TreeView& tree = shared.View();
  tree.LoadAll(byService);
  const DeviceTree::NodeRecord& root = *tree.Find(DeviceTree::kRootId);
  auto passes = [&](const DeviceTree::NodeRecord& node) {
    if (byEnumerator && !MatchesEnumerator(node, filterText)) return false;
    if (byService && !DeviceTree::SameId(node.service, filterText)) return false;
    // The state is asked last, and only when present devices are wanted, so nodes that the filters
    // drop cost no state lookup.
    return !presentOnly || tree.State(node).presence == Presence::Present;
  };
  built.clear();
  if (passes(root)) built.append(root.id).push_back(u'\0');
  for (const DeviceTree::NodeRecord* node : tree.AllNodes()) {
    if (passes(*node)) built.append(node->id).push_back(u'\0');
  }
  // Ends the list: identifiers "A" and "B" give A, 0, B, 0, 0, which is 5 characters, and no match
  // at all gives a single zero.
  built.push_back(u'\0');
  // A list built after a failed read may lack nodes, so it is not kept for later calls.
  if (plain && tree.Error() == CR_SUCCESS) {
    list = shared.PresentList().emplace(std::move(built));
  } else {
    // list now points into the caller's built, which must outlive it and stay unchanged.
    list = built;
  }
  return tree.Error();
}

// Stored data for a property write: text ends at its first terminator, so that
// a value written from a large zero-filled buffer reads back at its own length.
CONFIGRET NormalizeProperty(DWORD type, const BYTE* buffer, ULONG length, std::vector<BYTE>& data) {
  if (type == REG_DWORD) {
    // A number must come as exactly four bytes; there is no padding or cutting.
    if (length != sizeof(DWORD)) return CR_INVALID_DATA;
    data.assign(buffer, buffer + length);
    return CR_SUCCESS;
  }
  // Types other than text and numbers are stored byte for byte.
  if (type != REG_SZ && type != REG_MULTI_SZ) {
    data.assign(buffer, buffer + length);
    return CR_SUCCESS;
  }
  // Half a character at the end is refused, not dropped.
  if (length % sizeof(WCHAR)) return CR_INVALID_DATA;
  WString chars(length / sizeof(WCHAR), u'\0');
  // Copied into a string of its own because the caller's bytes need not be aligned for WCHAR.
  std::memcpy(chars.data(), buffer, length);
  WString stored;
  for (size_t start = 0; start < chars.size();) {
    // Without a further terminator the text runs to the end of the data, and the next line adds
    // the zero: "AB" given as 4 bytes is stored as 6.
    size_t end = std::min(chars.find(u'\0', start), chars.size());
    if (end == start) break;  // the empty string that ends a list
    stored.append(chars, start, end - start).push_back(u'\0');
    // A single string ends here, so whatever follows its first terminator is dropped.
    if (type == REG_SZ) break;
    start = end + 1;
  }
  // Adds the zero that ends a list, so A, 0, B becomes A, 0, B, 0, 0. An empty text of either type
  // is stored as one zero.
  if (type == REG_MULTI_SZ || stored.empty()) stored.push_back(u'\0');
  const BYTE* bytes = reinterpret_cast<const BYTE*>(stored.data());
  data.assign(bytes, bytes + stored.size() * sizeof(WCHAR));
  return CR_SUCCESS;
}

// Sets or clears CONFIGFLAG_DISABLED in the node's "ConfigFlags", writing only when it changes.
CONFIGRET SetDisabled(const WString& id, bool disabled) {
  // The flags are read and written back in the same transaction, so the other bits in the value
  // are kept as they were read there.
  return DeviceTree::WriteInStore([&](Transaction& store) -> CONFIGRET {
    KeyRecord key;
    if (CONFIGRET status = DeviceTree::OpenNodeKey(store, id, key)) return status;
    LSTATUS status = ERROR_SUCCESS;
    // A value that is not there counts as 0, no flags set; status tells a failed read apart from
    // that.
    DWORD flags = store.QueryDword(key.id, u"ConfigFlags", status).value_or(0);
    if (status != ERROR_SUCCESS) return DeviceTree::RegistryToConfigRet(status);
    if (((flags & CONFIGFLAG_DISABLED) != 0) == disabled) return CR_SUCCESS;
    flags = disabled ? (flags | CONFIGFLAG_DISABLED) : (flags & ~CONFIGFLAG_DISABLED);
    return DeviceTree::RegistryToConfigRet(store.SetDword(key, u"ConfigFlags", flags));
  });
}

// A present node's neighbour in the tree as the registry orders it.
// Parents are found from the node upwards; children and siblings by a scan of the machine.
CONFIGRET Relative(PDEVINST result, DEVINST handle, ULONG flags, QEL_CM_OPERATION operation) {
  // operation does two jobs: it names the call to Guarded and chooses between parent, child and
  // sibling below.
  return WithTree(operation, [&](TreeView& tree) -> CONFIGRET {
    if (!result) return CR_INVALID_POINTER;
    WString id;
    if (CONFIGRET status = HandleToId(tree, handle, id)) return status;
    if (flags) return CR_INVALID_FLAG;
    NodeState state;
    if (CONFIGRET status = NodeStateOf(tree, id, state)) return status;
    if (operation == QelCmGetParent) {
      if (IsRootId(id)) return CR_NO_SUCH_DEVNODE;
      // The node was just found present, so its record can be used without another test.
      return DeviceTree::HandleForNode(tree, tree.Find(id)->parent, *result);
    }
    // Children needs the whole machine loaded, which the parent lookup above avoids.
    tree.LoadAll();
    if (tree.Error() != CR_SUCCESS) return tree.Error();
    const std::vector<const DeviceTree::NodeRecord*>* candidates = nullptr;
    size_t next = 0;
    if (operation == QelCmGetChild) {
      candidates = &tree.Children(id);
    } else {
      if (IsRootId(id)) return CR_NO_SUCH_DEVNODE;
      candidates = &tree.Children(tree.Find(id)->parent);
      while (next < candidates->size() && !DeviceTree::SameId((*candidates)[next]->id, id)) ++next;
      // Steps past the node itself. If it was not in the list, next is now beyond the end and the
      // search below finds nothing.
      ++next;
    }
    for (; next < candidates->size(); ++next) {
      const DeviceTree::NodeRecord* node = (*candidates)[next];
      // Nodes that are not present are skipped: with children A, B and C, and B absent, the
      // sibling of A is C and C has none.
      if (tree.State(*node).presence == Presence::Present) return DeviceTree::HandleForNode(tree, node->id, *result);
    }
    return CR_NO_SUCH_DEVNODE;
  });
}

}  // namespace

CONFIGRET CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags) {
  return WithTree(QelCmLocateDevNode, [&](TreeView& tree) -> CONFIGRET {
    if (!pdnDevInst) return CR_INVALID_POINTER;
    if (ulFlags & ~CM_LOCATE_DEVNODE_BITS) return CR_INVALID_FLAG;
    // A null or empty identifier means the root.
    WStringView id = DeviceTree::kRootId;
    // CallerId runs only for a text that is not empty, so the default above survives otherwise.
    if (pDeviceID && *pDeviceID && !CallerId(pDeviceID, id)) return CR_INVALID_DEVICE_ID;
    if (IsRootId(id)) {
      *pdnDevInst = DeviceTree::kRootHandle;
      return CR_SUCCESS;
    }
    // Comes after the root test, so the root identifier does not have to pass this check.
    if (!DeviceTree::IsValidInstanceId(id)) return CR_INVALID_DEVICE_ID;
    // With this flag a node only has to exist; without it the node must also be present.
    const bool phantoms = ulFlags & CM_LOCATE_DEVNODE_PHANTOM;
    const DeviceTree::Answer& answer =
        tree.Remembered(phantoms ? u'l' : u'L', id, [&](DeviceTree::Answer& located) -> CONFIGRET {
          // Used by the lookup without phantoms only; NodeExists does not fill it.
          NodeState state;
          WString asked(id);
          CONFIGRET found = phantoms ? NodeExists(tree, asked) : NodeStateOf(tree, asked, state);
          if (found != CR_SUCCESS) return found;
          return DeviceTree::HandleForNode(tree, asked, located.handle);
        });
    // The kept answer carries a result as well as a handle, and the caller's variable is written
    // only on success.
    if (answer.result == CR_SUCCESS) *pdnDevInst = answer.handle;
    return answer.result;
  });
}

CONFIGRET CM_Get_Device_ID_List_SizeW(PULONG pulLen, PCWSTR pszFilter, ULONG ulFlags) {
  // Uses Guarded and not WithTree because BuildIdList needs the SharedView itself, to reach its
  // kept list.
  return Guarded(QelCmGetDeviceIdListSize, [&]() -> CONFIGRET {
    if (!pulLen) return CR_INVALID_POINTER;
    WString built;
    WStringView list;
    DeviceTree::SharedView shared;
    // The size counts every terminator and the final zero, so it can be passed as BufferLen to
    // CM_Get_Device_ID_ListW as it is, provided the devices have not changed in between.
    if (CONFIGRET status = BuildIdList(shared, pszFilter, ulFlags, built, list)) return status;
    *pulLen = static_cast<ULONG>(list.size());
    return CR_SUCCESS;
  });
}

CONFIGRET CM_Get_Device_ID_ListW(PCWSTR pszFilter, PZZWSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
  return Guarded(QelCmGetDeviceIdList, [&]() -> CONFIGRET {
    if (!Buffer || BufferLen == 0) return CR_INVALID_POINTER;
    WString built;
    WStringView list;
    DeviceTree::SharedView shared;
    if (CONFIGRET status = BuildIdList(shared, pszFilter, ulFlags, built, list)) return status;
    // Nothing is written unless the whole list fits.
    if (list.size() > BufferLen) return CR_BUFFER_SMALL;
    std::copy(list.begin(), list.end(), Buffer);
    return CR_SUCCESS;
  });
}

// As on Windows, a handle keeps naming its instance identifier after the node is gone.
CONFIGRET CM_Get_Device_ID_Size(PULONG pulLen, DEVINST dnDevInst, ULONG ulFlags) {
  return WithTree(QelCmGetDeviceIdSize, [&](TreeView& tree) -> CONFIGRET {
    if (!pulLen) return CR_INVALID_POINTER;
    WString id;
    // Only the handle is looked up; whether the node still exists is not asked.
    if (CONFIGRET status = HandleToId(tree, dnDevInst, id)) return status;
    if (ulFlags) return CR_INVALID_FLAG;
    *pulLen = static_cast<ULONG>(id.size());
    return CR_SUCCESS;
  });
}

CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, PWSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
  return WithTree(QelCmGetDeviceId, [&](TreeView& tree) -> CONFIGRET {
    if (!Buffer) return CR_INVALID_POINTER;
    WString id;
    if (CONFIGRET status = HandleToId(tree, dnDevInst, id)) return status;
    if (ulFlags) return CR_INVALID_FLAG;
    // The length from CM_Get_Device_ID_Size leaves out the terminator, so an identifier of 10
    // characters needs a BufferLen of 11.
    if (BufferLen < id.size() + 1) return CR_BUFFER_SMALL;
    std::copy(id.begin(), id.end(), Buffer);
    Buffer[id.size()] = u'\0';
    return CR_SUCCESS;
  });
}

CONFIGRET CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags) {
  return WithTree(QelCmGetDevNodeStatus, [&](TreeView& tree) -> CONFIGRET {
    if (!pulStatus || !pulProblemNumber) return CR_INVALID_POINTER;
    // The flags choose the question, so a refusal kept for bad flags is never given to a call with
    // flags 0.
    const DeviceTree::Answer& answer =
        tree.RememberedOf(dnDevInst, StatusQuestion(ulFlags), [&](DeviceTree::Answer& node) -> CONFIGRET {
          WString id;
          if (CONFIGRET status = HandleToId(tree, dnDevInst, id)) return status;
          // Tested after the handle, so a bad handle together with bad flags answers for the
          // handle.
          if (ulFlags) return CR_INVALID_FLAG;
          NodeState state;
          if (CONFIGRET status = NodeStateOf(tree, id, state)) return status;
          node.status = StatusBits(id, state);
          node.problem = state.problem;
          return CR_SUCCESS;
        });
    // Neither output is touched on failure.
    if (answer.result != CR_SUCCESS) return answer.result;
    *pulStatus = answer.status;
    *pulProblemNumber = answer.problem;
    return CR_SUCCESS;
  });
}

CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PULONG pulRegDataType, PVOID Buffer,
                                            PULONG pulLength, ULONG ulFlags) {
  return WithTree(QelCmGetDevNodeProperty, [&](TreeView& tree) -> CONFIGRET {
    // Zero is refused before the property is looked at; other unknown handles are found out only
    // when the value is read below.
    if (dnDevInst == 0) return CR_INVALID_DEVNODE;
    const DeviceTree::PropertyInfo* property = DeviceTree::FindProperty(ulProperty);
    if (!property) return CR_INVALID_PROPERTY;
    // A null Buffer is allowed with a length of 0, which is how a caller asks for the size.
    if (!pulLength || (!Buffer && *pulLength != 0)) return CR_INVALID_POINTER;
    if (ulFlags) return CR_INVALID_FLAG;
    const DeviceTree::Answer& answer =
        tree.RememberedOf(dnDevInst, PropertyQuestion(ulProperty), [&](DeviceTree::Answer& value) -> CONFIGRET {
          WString id;
          if (CONFIGRET status = HandleToId(tree, dnDevInst, id)) return status;
          // The key is read directly and presence is not asked, so a device that is registered but
          // not present still gives its properties.
          const DeviceTree::RegKey* key = tree.Key(WString(DeviceTree::kEnumPath) + u"\\" + id);
          if (tree.Error() != CR_SUCCESS) return tree.Error();
          // The root counts as existing even without a key, so for it only the value is missing.
          if (!key) return IsRootId(id) ? CR_NO_SUCH_VALUE : CR_NO_SUCH_DEVNODE;
          LSTATUS status = key->QueryValue(property->valueName, value.type, value.data);
          if (DeviceTree::IsNotFound(status)) return CR_NO_SUCH_VALUE;
          return DeviceTree::RegistryToConfigRet(status);
        });
    if (answer.result != CR_SUCCESS) return answer.result;
    const DWORD type = answer.type;
    const std::string_view data = answer.bytes;
    // Written before the size test, so a caller that only asks for the size learns the type too.
    if (pulRegDataType) *pulRegDataType = type;
    ULONG needed = static_cast<ULONG>(data.size());
    // A value of 12 bytes asked with length 0 sets the length to 12 and returns CR_BUFFER_SMALL; a
    // second call with 12 bytes gets the data.
    if (needed > *pulLength) {
      *pulLength = needed;
      return CR_BUFFER_SMALL;
    }
    // Empty data can meet a null Buffer here, which must not reach memcpy.
    if (!data.empty()) std::memcpy(Buffer, data.data(), data.size());
    *pulLength = needed;
    return CR_SUCCESS;
  });
}

CONFIGRET CM_Set_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PCVOID Buffer, ULONG ulLength,
                                            ULONG ulFlags) {
  return WithTree(QelCmSetDevNodeProperty, [&](TreeView& tree) -> CONFIGRET {
    if (dnDevInst == 0) return CR_INVALID_DEVNODE;
    const DeviceTree::PropertyInfo* property = DeviceTree::FindProperty(ulProperty);
    // A property that can only be read gets the same answer as an unknown one.
    if (!property || !property->writable) return CR_INVALID_PROPERTY;
    if (!Buffer && ulLength != 0) return CR_INVALID_POINTER;
    if (ulFlags) return CR_INVALID_FLAG;
    WString id;
    if (CONFIGRET status = HandleToId(tree, dnDevInst, id)) return status;
    return DeviceTree::WriteInStore([&](Transaction& store) -> CONFIGRET {
      KeyRecord key;
      // The root may have no key yet, so it is created on demand; any other node must already have
      // one.
      if (IsRootId(id)) {
        LSTATUS status = store.Create(Transaction::Machine(), WString(DeviceTree::kEnumPath) + u"\\" + id, false, key);
        if (status != ERROR_SUCCESS) return DeviceTree::RegistryToConfigRet(status);
      } else if (CONFIGRET status = DeviceTree::OpenNodeKey(store, id, key)) {
        return status;
      }
      // No data deletes the property, as on Windows.
      if (!Buffer || ulLength == 0) {
        LSTATUS status = store.DeleteValue(key, property->valueName);
        // Deleting a property that was never set is a success.
        return DeviceTree::IsNotFound(status) ? CR_SUCCESS : DeviceTree::RegistryToConfigRet(status);
      }
      std::vector<BYTE> data;
      // The type comes from the property table, since the caller passes none, and decides how the
      // bytes are checked and trimmed.
      if (CONFIGRET invalid = NormalizeProperty(property->type, static_cast<const BYTE*>(Buffer), ulLength, data)) {
        return invalid;
      }
      return DeviceTree::RegistryToConfigRet(
          store.SetValue(key, property->valueName, property->type, data.data(), static_cast<DWORD>(data.size())));
    });
  });
}

CONFIGRET CM_Enable_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
  return WithTree(QelCmEnableDevNode, [&](TreeView& tree) -> CONFIGRET {
    WString id;
    if (CONFIGRET status = HandleToId(tree, dnDevInst, id)) return status;
    if (ulFlags) return CR_INVALID_FLAG;
    // The root can never be disabled, so there is nothing to clear.
    if (IsRootId(id)) return CR_SUCCESS;
    // No existence test comes first; a missing node is reported by OpenNodeKey inside the
    // transaction.
    return SetDisabled(id, false);
  });
}

CONFIGRET CM_Disable_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
  return WithTree(QelCmDisableDevNode, [&](TreeView& tree) -> CONFIGRET {
    WString id;
    if (CONFIGRET status = HandleToId(tree, dnDevInst, id)) return status;
    if (ulFlags & ~CM_DISABLE_BITS) return CR_INVALID_FLAG;
    if (IsRootId(id)) return CR_NOT_DISABLEABLE;
    // Existence is enough, so a device that is not present can be disabled as well.
    if (CONFIGRET status = NodeExists(tree, id)) return status;
    // A polite disable asks the drivers first, and an open device says no.
    DeviceTree::Veto veto;
    if (!(ulFlags & CM_DISABLE_ABSOLUTE) && tree.FindVeto(id, veto)) return CR_REMOVE_VETOED;
    // A search for a veto that failed to read the tree must not pass for consent, so this comes
    // before the write.
    if (tree.Error() != CR_SUCCESS) return tree.Error();
    return SetDisabled(id, true);
  });
}

CONFIGRET CM_Uninstall_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
  return WithTree(QelCmUninstallDevNode, [&](TreeView& tree) -> CONFIGRET {
    WString id;
    if (CONFIGRET status = HandleToId(tree, dnDevInst, id)) return status;
    if (ulFlags) return CR_INVALID_FLAG;
    // The root cannot be uninstalled, and the answer is the one for a bad handle.
    if (IsRootId(id)) return CR_INVALID_DEVNODE;
    if (CONFIGRET status = NodeExists(tree, id)) return status;
    DeviceTree::Veto veto;
    // No flag skips the veto here, unlike CM_DISABLE_ABSOLUTE in CM_Disable_DevNode.
    if (tree.FindVeto(id, veto)) return CR_REMOVE_VETOED;
    return DeviceTree::DeleteSubtree(tree, id, true);
  });
}

CONFIGRET CM_Query_And_Remove_SubTreeW(DEVINST dnAncestor, PPNP_VETO_TYPE pVetoType, LPWSTR pszVetoName,
                                       ULONG ulNameLength, ULONG ulFlags) {
  return WithTree(QelCmQueryAndRemoveSubTree, [&](TreeView& tree) -> CONFIGRET {
    WString id;
    if (CONFIGRET status = HandleToId(tree, dnAncestor, id)) return status;
    if (ulFlags & ~kRemoveFlags) return CR_INVALID_FLAG;
    // A name buffer of no length could not even hold a terminator.
    if (pszVetoName && ulNameLength == 0) return CR_INVALID_POINTER;
    if (IsRootId(id)) {
      // The root refuses for itself, and its own identifier is reported as the veto name.
      ReportVeto(pVetoType, pszVetoName, ulNameLength, PNP_VetoIllegalDeviceRequest, id);
      return CR_REMOVE_VETOED;
    }
    NodeState state;
    // Only a present node can be removed, so a second removal of a node that is no longer present
    // fails here.
    if (CONFIGRET status = NodeStateOf(tree, id, state)) return status;
    DeviceTree::Veto veto;
    if (tree.FindVeto(id, veto)) {
      // A veto without a name of its own is reported by its holder.
      ReportVeto(pVetoType, pszVetoName, ulNameLength, veto.type, veto.name.empty() ? veto.holder : veto.name);
      return CR_REMOVE_VETOED;
    }
    if (tree.Error() != CR_SUCCESS) return tree.Error();
    // One mark on the subtree's top stops every node below it.
    DWORD removed = 1;
    if (CONFIGRET status = DeviceTree::WriteInStore([&](Transaction& store) {
          return DeviceTree::SetRuntimeValue(store, DeviceTree::Runtime::Removed, id, REG_DWORD, &removed,
                                             sizeof(removed));
        })) {
      return status;
    }
    // On success the outputs are reset, so a caller never reads a stale veto type or name.
    ReportVeto(pVetoType, pszVetoName, ulNameLength, PNP_VetoTypeUnknown, u"");
    return CR_SUCCESS;
  });
}

CONFIGRET CM_Setup_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
  return WithTree(QelCmSetupDevNode, [&](TreeView& tree) -> CONFIGRET {
    WString id;
    if (CONFIGRET status = HandleToId(tree, dnDevInst, id)) return status;
    if (ulFlags & ~CM_SETUP_BITS) return CR_INVALID_FLAG;
    // The root is always running, so there is nothing to start.
    if (IsRootId(id)) return CR_SUCCESS;
    const DeviceTree::NodeRecord* node = tree.Find(id);
    if (tree.Error() != CR_SUCCESS) return tree.Error();
    // A node starts only where its hardware is and its parent runs.
    if (!node || node->phantom || !tree.State(node->parent).IsStarted()) return CR_NO_SUCH_DEVNODE;
    // Without a mark on this node there is nothing to undo; the result is success, or the error
    // met while looking for the mark.
    if (!tree.IsRemoved(id)) return tree.Error();
    // Deletes the mark that CM_Query_And_Remove_SubTreeW sets. A node below the marked one cannot
    // be restarted by itself, because its parent is not started.
    return DeviceTree::WriteInStore(
        [&](Transaction& store) { return DeviceTree::DeleteRuntimeValue(store, DeviceTree::Runtime::Removed, id); });
  });
}

CONFIGRET CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  return Relative(pdnDevInst, dnDevInst, ulFlags, QelCmGetParent);
}

// Gives the first present child in the order of the registry.
CONFIGRET CM_Get_Child(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  return Relative(pdnDevInst, dnDevInst, ulFlags, QelCmGetChild);
}

// Calling this again with each handle it returns, beginning with the one from CM_Get_Child, visits
// all present children until CR_NO_SUCH_DEVNODE.
CONFIGRET CM_Get_Sibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  return Relative(pdnDevInst, dnDevInst, ulFlags, QelCmGetSibling);
}
