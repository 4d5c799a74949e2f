// Device lookup and property access, where every operation on one adapter
// starts: the device-node cache, the lookup of an adapter identifier's node,
// the list of present devices, and reading a node's properties and the values
// of its driver key as text.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "QelAgentMessages.h"
#include "QelDebug.h"
#include "QelString.h"

// Failures of the agent are reported with its own source name and line.
#define QEL_AGENT_SOURCE TEXT("Src\\QelAdapterAgent")
#define QEL_AGENT_ERROR(...) g_QelDebug.Error(QEL_AGENT_SOURCE, __LINE__, __VA_ARGS__)

// The adapter identifier's value in the driver key.
constexpr WCHAR kNetCfgInstanceIdValue[] = TEXT("NetCfgInstanceId");

// The text up to its first NUL with only A-Z lowered: two texts that compare
// equal ignoring ASCII case (CompareI, the cache's keys) fold alike.
CQelString FoldedKey(const CQelString& text);

// Adapter identifiers and the nodes found for them. A cached node is never
// checked again: it is handed out until its entry is dropped. Safe to share
// between threads, as the agent is one object for every thread of its host.
class CDevNodeCache {
 public:
  // The first key in key order that equals the identifier ignoring ASCII
  // case: true with node set to its handle; false with node untouched.
  bool Find(const CQelString& adapterId, DEVINST& node) const;
  // Adds the entry unless exactly this key (case and all) is cached already.
  void Add(const CQelString& adapterId, DEVINST node);
  // Drops the entry that Find would answer from; nothing when none matches.
  void Drop(const CQelString& adapterId);
  // Drops every entry that hands out this node (once the node is gone).
  void DropNode(DEVINST node);

 private:
  struct Entry {
    CQelString key;
    DEVINST node;
  };
  // The keys whose folded text hashes alike, in key order; those that match
  // an identifier are found among them ignoring case, the first of them being
  // the one that a walk of every key in key order meets first.
  using Group = std::vector<Entry>;
  // The hash of the text up to its first NUL with A-Z taken as a-z: keys that
  // compare equal ignoring ASCII case hash alike.
  static size_t FoldedHash(const CQelString& text);
  // The first entry of the group that matches the identifier ignoring case, or end.
  static Group::const_iterator FirstMatch(const Group& group, const CQelString& adapterId);

  mutable std::mutex m_lock;
  std::unordered_map<size_t, Group> m_groups;  // by FoldedHash
};

// The identifiers of the present devices, in the process heap: each ended by a
// zero character, the list by an empty one.
class CPresentDeviceList {
 public:
  CPresentDeviceList() = default;
  ~CPresentDeviceList() { Release(); }
  CPresentDeviceList(const CPresentDeviceList&) = delete;
  CPresentDeviceList& operator=(const CPresentDeviceList&) = delete;

  // Fetches the list; false after reporting why it could not.
  bool Fetch();

  // The list as fetched, every terminator included.
  std::basic_string_view<WCHAR> Entries() const { return {m_pBuffer, m_ulLength}; }

  // Calls visit(entry, node) for each entry that locates, in list order,
  // until visit returns false; entries that do not locate are reported.
  template <class Visitor>
  void ForEachDevNode(Visitor&& visit) const;

 private:
  void Release();

  WCHAR* m_pBuffer = nullptr;
  ULONG m_ulLength = 0;
};

// CR_SUCCESS with node set, from the cache or by walking the present devices
// (and then cached); otherwise the failing status, after its error line, with
// the cache unchanged. CR_FAILURE when no present device has the identifier.
CONFIGRET Locate_DevNode(CDevNodeCache& cache, const CQelString& adapterId, DEVINST& node);

// True with deviceInstanceId set to the present device whose driver key holds
// this "NetCfgInstanceId"; deviceInstanceId is untouched otherwise.
bool GetDeviceInstanceForNetCfgInstanceId(const CQelString& adapterId, CQelString& deviceInstanceId);

// Reads one CM_DRP_* property as text: a string, the first of a multi-string,
// a number as "0x%08x", any other type as empty text. False with text empty
// when unreadable; nothing is logged.
bool GetDevNodeProperty(DEVINST node, DWORD property, CQelString& text);

// Reads a value of the node's driver key as text; the name may carry a subkey
// path ("Ndi\Interfaces\LowerRange"). False with value empty when the node has
// no driver key (nothing logged), the key does not open (logged) or the value
// cannot be read.
bool GetFieldFromRegistry(DEVINST node, const CQelString& valueName, CQelString& value);

template <class Visitor>
void CPresentDeviceList::ForEachDevNode(Visitor&& visit) const {
  ULONG position = 0;
  while (position < m_ulLength) {
    WCHAR* entry = m_pBuffer + position;
    size_t length = wcsnlen(entry, m_ulLength - position);
    // An empty entry ends the list; an entry without its terminator is not read.
    if (length == 0 || length == m_ulLength - position) return;
    position += static_cast<ULONG>(length) + 1;
    DEVINST node = 0;
    CONFIGRET status = CM_Locate_DevNodeW(&node, entry, CM_LOCATE_DEVNODE_NORMAL);
    if (status != CR_SUCCESS) {
      QEL_AGENT_ERROR(AgentLog::kListEntryNotLocated, status);
      continue;
    }
    if (!visit(entry, node)) return;
  }
}
