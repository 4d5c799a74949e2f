// Port and bus numbering: which port of its card an adapter is, and the bus
// number above it, recorded as "Port" and "AdapterBusNumber" in the adapter's
// driver key.
#include <windows.h>
#include <cfgmgr32.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "QelAdapterAgent.h"
#include "QelAdapterValidation.h"
#include "QelAgentMessages.h"
#include "QelDebug.h"
#include "QelDeviceLocation.h"
#include "QelDeviceLookup.h"
#include "QelPortNumberingMemo.h"
#include "QelPortRules.h"
#include "QelRegKey.h"

namespace {

using PortRules::IsBefore;
using PortRules::kCardGenerations;
using PortRules::kInvalidPort;
using PortRules::kMinSiblings;

constexpr WCHAR kPortValue[] = TEXT("Port");
constexpr WCHAR kAdapterBusNumberValue[] = TEXT("AdapterBusNumber");

struct PortGroup;

// Whether nothing that an enumeration does would show in the trace log, so
// that a numbering which does not enumerate writes the same log.
bool TraceWritesNothing() { return g_QelDebug.GetCurrentLogLevel() == 0 || !g_QelDebug.IsConfigured(); }

// What one numbering run learns once and shares among its port computations:
// the adapter list and, per entry of it, its node, grandparent, location and
// driver key. A run is one NicCoSetPCIInfo call, or one NicCoSetPortNumber
// call on its own; the device tree is taken as it was at the first question.
// While tracing writes nothing, a run takes up the facts of the agent's last
// run instead of enumerating, when its memo still holds them and the same
// devices are present, and hands its own facts to the memo when it ends.
class CPortNumberingRun {
 public:
  CPortNumberingRun(CQelAdapterAgentIntf& agent, CDevNodeCache& cache, CPortNumberingMemo& memo);
  ~CPortNumberingRun();
  CPortNumberingRun(const CPortNumberingRun&) = delete;
  CPortNumberingRun& operator=(const CPortNumberingRun&) = delete;

  const CQelAdapterAgentIntf& Agent() const { return m_agent; }

  // The physical adapters, enumerated on the first call only; false when the
  // enumeration failed or was found to have missed an adapter.
  bool Adapters(const AdapterList*& adapters);
  // The enumeration reports success even when the device list could not be
  // read; a valid adapter missing from the list shows that it was incomplete.
  void MarkIncomplete() { m_bListed = false; }

  // See CPortNumberingFacts; valid once Adapters was asked.
  bool Lists(const CQelString& foldedId) const { return m_pFacts->Lists(foldedId); }
  size_t ModelOf(const CQelString& foldedHardwareId) const { return m_pFacts->ModelOf(foldedHardwareId); }
  bool IsOtherOfModel(size_t entry, const CQelString& foldedId, size_t model) const {
    return m_pFacts->IsOtherOfModel(entry, foldedId, model);
  }

  // Each fact is asked of the agent once per entry, when first needed.
  CONFIGRET Locate(size_t entry, DEVINST& node);
  bool Grandparent(size_t entry, DEVINST& grandparent);
  bool Location(size_t entry, DeviceLocation& location);
  // The entry's driver key, opened writable through slot 16 when first
  // needed and kept open; null when it does not open.
  CQelRegKey* DriverKey(size_t entry);
  // The key's "Port" as CQelRegKey::GetValue reads a number (a REG_DWORD
  // only), read anew. While tracing writes nothing, without the wrapper's own
  // trace scope, which costs more than the read in the loop over the adapters.
  bool ReadPort(CQelRegKey& key, DWORD& port) const;

  // The next port computation of the run hands the card it found to group.
  void RequestGroup(PortGroup* group) { m_pRequestedGroup = group; }
  PortGroup* TakeGroupRequest() { return std::exchange(m_pRequestedGroup, nullptr); }

 private:
  // The facts that serve the run: the memo's when they still hold, else those
  // of an enumeration made now.
  void Learn();

  CQelAdapterAgentIntf& m_agent;
  CDevNodeCache& m_cache;
  CPortNumberingMemo& m_memo;
  const bool m_bMayReuse;
  // The agent's changes when the run began: its facts are no newer.
  const unsigned m_changes;
  std::unique_ptr<CPortNumberingFacts> m_pFacts;
  bool m_bEnumerated = false;
  bool m_bListed = false;
  PortGroup* m_pRequestedGroup = nullptr;
};

// The run of each thread's NicCoSetPCIInfo call under way: the port
// computations that the call requests through the table join it.
class CActiveRunScope {
 public:
  explicit CActiveRunScope(CPortNumberingRun& run) : m_run(run) {
    std::lock_guard<std::mutex> guard(s_lock);
    s_runs.emplace_back(GetCurrentThreadId(), &run);
  }
  ~CActiveRunScope() {
    std::lock_guard<std::mutex> guard(s_lock);
    for (auto it = s_runs.rbegin(); it != s_runs.rend(); ++it) {
      if (it->second == &m_run) {
        s_runs.erase(std::next(it).base());
        break;
      }
    }
  }
  CActiveRunScope(const CActiveRunScope&) = delete;
  CActiveRunScope& operator=(const CActiveRunScope&) = delete;

  // This thread's latest run for the agent, or null.
  static CPortNumberingRun* Find(const CQelAdapterAgentIntf& agent) {
    const DWORD thread = GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(s_lock);
    for (auto it = s_runs.rbegin(); it != s_runs.rend(); ++it) {
      if (it->first == thread && &it->second->Agent() == &agent) return it->second;
    }
    return nullptr;
  }

 private:
  CPortNumberingRun& m_run;
  static std::mutex s_lock;
  static std::vector<std::pair<DWORD, CPortNumberingRun*>> s_runs;
};

std::mutex CActiveRunScope::s_lock;
std::vector<std::pair<DWORD, CPortNumberingRun*>> CActiveRunScope::s_runs;

CPortNumberingRun::CPortNumberingRun(CQelAdapterAgentIntf& agent, CDevNodeCache& cache, CPortNumberingMemo& memo)
    : m_agent(agent), m_cache(cache), m_memo(memo), m_bMayReuse(TraceWritesNothing()), m_changes(memo.Changes()) {
  // Taken before the run writes anything: its own writes set off the watch
  // of the driver keys.
  if (m_bMayReuse) {
    m_pFacts = m_memo.Take();
  } else {
    m_memo.Drop();
  }
}

CPortNumberingRun::~CPortNumberingRun() {
  if (m_bMayReuse && m_pFacts) m_memo.Keep(std::move(m_pFacts), m_changes);
}

void CPortNumberingRun::Learn() {
  if (!m_bMayReuse) {
    m_pFacts = std::make_unique<CPortNumberingFacts>();
    m_pFacts->Enumerate(m_agent);
    return;
  }
  // The two calls that every enumeration starts with, where the enumeration
  // would make them: a failure here is the one it would have met.
  CPresentDeviceList devices;
  if (!devices.Fetch()) {
    // As the enumeration reports an unreadable device list: success, no adapter.
    m_pFacts = std::make_unique<CPortNumberingFacts>();
    return;
  }
  if (m_pFacts && m_pFacts->HoldFor(devices.Entries())) return;
  m_pFacts = std::make_unique<CPortNumberingFacts>();
  m_pFacts->Watch();
  m_pFacts->Enumerate(m_agent, devices.Entries());
}

bool CPortNumberingRun::Adapters(const AdapterList*& adapters) {
  if (!m_bEnumerated) {
    m_bEnumerated = true;
    Learn();
    m_bListed = m_pFacts->Listed();
  }
  adapters = &m_pFacts->Adapters();
  return m_bListed;
}

CONFIGRET CPortNumberingRun::Locate(size_t entry, DEVINST& node) {
  AdapterEntryFacts& facts = m_pFacts->Entry(entry);
  if (!facts.located) facts.located = Locate_DevNode(m_cache, m_pFacts->Adapters()[entry].first, facts.node);
  node = facts.node;
  return *facts.located;
}

bool CPortNumberingRun::Grandparent(size_t entry, DEVINST& grandparent) {
  AdapterEntryFacts& facts = m_pFacts->Entry(entry);
  if (!facts.hasGrandparent) {
    facts.hasGrandparent = GetDeviceAncestorDEVINST(facts.node, kCardGenerations, facts.grandparent);
  }
  grandparent = facts.grandparent;
  return *facts.hasGrandparent;
}

bool CPortNumberingRun::Location(size_t entry, DeviceLocation& location) {
  AdapterEntryFacts& facts = m_pFacts->Entry(entry);
  if (!facts.hasLocation) facts.hasLocation = GetLocationInformation(facts.node, facts.location);
  location = facts.location;
  return *facts.hasLocation;
}

CQelRegKey* CPortNumberingRun::DriverKey(size_t entry) {
  AdapterEntryFacts& facts = m_pFacts->Entry(entry);
  if (!facts.driverKey) {
    HKEY handle = m_agent.OpenMiniportKey(m_pFacts->Adapters()[entry].first, kQelMiniportKeyWritable);
    if (handle == nullptr) return nullptr;
    facts.driverKey = std::make_unique<CQelRegKey>(handle);
  }
  return facts.driverKey.get();
}

bool CPortNumberingRun::ReadPort(CQelRegKey& key, DWORD& port) const {
  if (!m_bMayReuse) return key.GetValue(kPortValue, port);
  DWORD type = REG_NONE;
  DWORD number = 0;
  DWORD size = sizeof number;
  if (RegQueryValueExW(key.GetHKey(), kPortValue, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD) {
    return false;
  }
  port = number;
  return true;
}

// The card that one port computation found: the adapter's own location and
// its siblings, by their entry in the run's adapter list. It is whole when no
// adapter of the same kind was passed over for a failed lookup.
struct PortGroup {
  DeviceLocation own{0, 0, 0};
  std::vector<std::pair<size_t, DeviceLocation>> siblings;
  bool whole = true;

  // The port number that the sibling at entry gets from this card, or
  // nothing when entry is not one of its siblings or the card is not whole.
  std::optional<DWORD> PortOfSibling(size_t entry) const {
    if (!whole) return std::nullopt;
    const DeviceLocation* location = nullptr;
    for (const auto& [siblingEntry, siblingLocation] : siblings) {
      if (siblingEntry == entry) location = &siblingLocation;
    }
    if (location == nullptr) return std::nullopt;
    if (siblings.size() < kMinSiblings) return kInvalidPort;
    DWORD before = IsBefore(own, *location) ? 1 : 0;
    for (const auto& [siblingEntry, siblingLocation] : siblings) {
      if (siblingEntry != entry && IsBefore(siblingLocation, *location)) ++before;
    }
    return before;
  }
};

// Computes and writes the adapter's "Port"; true when the value was written.
// When the run asked for it, the card found goes to the group requested (left
// empty on a failure before the siblings are sought).
bool SetPortNumber(CQelAdapterAgentIntf& agent, CDevNodeCache& cache, CQelString adapterId, CPortNumberingRun& run) {
  PortGroup* group = run.TakeGroupRequest();
  bool result = false;
  CQelTraceScope trace(AgentOp::kNicCoSetPortNumber.name, &result);
  g_QelDebug.Print(AgentLog::kPortInvoked, adapterId.c_str());

  HKEY driverKeyHandle = agent.OpenMiniportKey(adapterId, kQelMiniportKeyWritable);
  if (driverKeyHandle == nullptr) {
    g_QelDebug.Print(AgentLog::kPortNoRootKey);
    return result;
  }
  CQelRegKey driverKey(driverKeyHandle);

  DEVINST node = 0;
  if (Locate_DevNode(cache, adapterId, node) != CR_SUCCESS) {
    g_QelDebug.Print(AgentLog::kPortNoDevNode, adapterId.c_str());
    return result;
  }
  CQelString hardwareId;
  if (!GetDevNodeProperty(node, CM_DRP_HARDWAREID, hardwareId)) {
    g_QelDebug.Print(AgentLog::kPortNoHardwareId);
    return result;
  }
  DeviceLocation own{0, 0, 0};
  DEVINST grandparent = 0;
  if (!GetLocationInformation(node, own) || !GetDeviceAncestorDEVINST(node, kCardGenerations, grandparent)) {
    g_QelDebug.Print(AgentLog::kPortNoLocation);
    return result;
  }
  const AdapterList* adapters = nullptr;
  bool listed = run.Adapters(adapters);
  const CQelString foldedId = FoldedKey(adapterId);
  if (listed && !run.Lists(foldedId) && IsValidEthernetAdapter(node)) {
    // Numbering against an empty or partial list would overwrite a good port.
    run.MarkIncomplete();
    listed = false;
  }
  if (!listed) {
    g_QelDebug.Print(AgentLog::kPortNotEnumerated);
    return result;
  }

  PortGroup found;
  found.own = own;
  const size_t model = run.ModelOf(FoldedKey(hardwareId));
  for (size_t entry = 0; entry < adapters->size(); ++entry) {
    if (!run.IsOtherOfModel(entry, foldedId, model)) continue;
    const CQelString& entryId = (*adapters)[entry].first;
    DEVINST entryNode = 0;
    if (run.Locate(entry, entryNode) != CR_SUCCESS) {
      g_QelDebug.Print(AgentLog::kPortSiblingNoDevInst, entryId.c_str());
      found.whole = false;
      continue;
    }
    DEVINST entryGrandparent = 0;
    if (!run.Grandparent(entry, entryGrandparent)) {
      g_QelDebug.Print(AgentLog::kPortSiblingNoGrandparent, entryId.c_str());
      found.whole = false;
      continue;
    }
    if (entryGrandparent != grandparent) continue;
    DeviceLocation sibling{0, 0, 0};
    if (!run.Location(entry, sibling)) {
      g_QelDebug.Print(AgentLog::kPortSiblingNoLocation);
      found.whole = false;
      continue;
    }
    g_QelDebug.Print(AgentLog::kPortSibling, sibling.bus, sibling.device, sibling.function);
    found.siblings.emplace_back(entry, sibling);
  }

  std::vector<DeviceLocation> siblingLocations;
  for (const auto& [siblingEntry, siblingLocation] : found.siblings) siblingLocations.push_back(siblingLocation);
  const DWORD port = PortRules::PortAmong(own, siblingLocations);
  if (port == kInvalidPort) {
    g_QelDebug.Print(AgentLog::kPortTooFewSiblings, own.bus, own.device, own.function);
  }
  result = driverKey.SetValue(kPortValue, port);
  if (!result) g_QelDebug.Print(AgentLog::kPortNotWritten);
  g_QelDebug.Print(AgentLog::kPortWritten, port, own.bus, own.device, own.function);
  if (group != nullptr) *group = std::move(found);
  return result;
}

}  // namespace

bool CQelAdapterAgent::NicCoSetPortNumber(CQelString adapterId) {
  if (CPortNumberingRun* active = CActiveRunScope::Find(*this)) {
    return SetPortNumber(*this, m_devNodeCache, adapterId, *active);
  }
  CPortNumberingRun run(*this, m_devNodeCache, m_portNumberingMemo);
  return SetPortNumber(*this, m_devNodeCache, adapterId, run);
}

bool CQelAdapterAgent::NicCoSetAdapterBusNumber(const CQelString& adapterId) {
  bool result = false;
  CQelTraceScope trace(AgentOp::kNicCoSetAdapterBusNumber.name, &result);
  g_QelDebug.Print(AgentLog::kBusInvoked, adapterId.c_str());

  HKEY driverKeyHandle = OpenMiniportKey(adapterId, kQelMiniportKeyWritable);
  if (driverKeyHandle == nullptr) {
    g_QelDebug.Print(AgentLog::kBusNoRootKey);
    return result;
  }
  CQelRegKey driverKey(driverKeyHandle);

  DEVINST node = 0;
  if (Locate_DevNode(m_devNodeCache, adapterId, node) != CR_SUCCESS) {
    g_QelDebug.Print(AgentLog::kBusNoDevNode, adapterId.c_str());
    return result;
  }
  DEVINST grandparent = 0;
  if (!GetDeviceAncestorDEVINST(node, kCardGenerations, grandparent)) return result;
  CQelString busNumber;
  if (!GetDevNodeProperty(grandparent, CM_DRP_BUSNUMBER, busNumber)) return result;
  g_QelDebug.Print(AgentLog::kBusRetrieved, busNumber.c_str());

  result = driverKey.SetValue(kAdapterBusNumberValue, busNumber, kQelRegSz);
  if (result) {
    g_QelDebug.Print(AgentLog::kBusWritten, busNumber.c_str());
  } else {
    g_QelDebug.Print(AgentLog::kBusNotWritten);
  }
  return result;
}

bool CQelAdapterAgent::NicCoSetPCIInfo(CQelString adapterId) {
  bool result = true;
  CQelTraceScope trace(AgentOp::kNicCoSetPCIInfo.name, &result);
  g_QelDebug.Print(AgentLog::kPciInfoInvoked, adapterId.c_str());

  DEVINST node = 0;
  if (Locate_DevNode(m_devNodeCache, adapterId, node) != CR_SUCCESS) {
    g_QelDebug.Print(AgentLog::kPciInfoNoDevNode, adapterId.c_str());
    result = false;
    return result;
  }
  CQelString hardwareId;
  if (!GetDevNodeProperty(node, CM_DRP_HARDWAREID, hardwareId)) {
    g_QelDebug.Print(AgentLog::kPciInfoNoHardwareId);
    result = false;
    return result;
  }

  // One run for the whole call: the adapter list and what is learnt about
  // each adapter serve this adapter's port and every renumbering below, which
  // are requested through the table (slot 21) as a caller would.
  CPortNumberingRun run(*this, m_devNodeCache, m_portNumberingMemo);
  const CActiveRunScope active(run);
  PortGroup card;
  result = NicCoSetAdapterBusNumber(adapterId) && result;
  run.RequestGroup(&card);
  result = NicCoSetPortNumber(adapterId) && result;
  run.RequestGroup(nullptr);

  const AdapterList* adapters = nullptr;
  if (!run.Adapters(adapters)) {
    g_QelDebug.Print(AgentLog::kPortNotEnumerated);
    result = false;
    return result;
  }
  for (size_t entry = 0; entry < adapters->size(); ++entry) {
    const CQelString& entryId = (*adapters)[entry].first;
    if (entryId == adapterId) continue;
    CQelRegKey* entryKey = run.DriverKey(entry);
    if (entryKey == nullptr) {
      g_QelDebug.Print(AgentLog::kPortNoRootKey);
      result = false;
      return result;
    }
    DWORD port = 0;
    if (!run.ReadPort(*entryKey, port)) continue;
    if (port == kInvalidPort) {
      g_QelDebug.Print(AgentLog::kPortRenumberInvalid);
      NicCoSetPortNumber(entryId);
      continue;
    }
    // A sibling numbered while fewer ports of its card were present holds its
    // place among those; it is given its place among the ports present now.
    std::optional<DWORD> expected = card.PortOfSibling(entry);
    if (expected && *expected != port) {
      g_QelDebug.Print(AgentLog::kPciInfoSiblingOutOfDate, port, *expected);
      NicCoSetPortNumber(entryId);
    }
  }
  return result;
}

int CQelAdapterAgent::GetPortNumber(CQelString adapterId) {
  CQelTraceScope trace(AgentOp::kGetPortNumber.name);
  g_QelDebug.Print(AgentLog::kGetPortInvoked, adapterId.c_str());

  HKEY driverKeyHandle = OpenMiniportKey(adapterId, kQelMiniportKeyWritable);
  if (driverKeyHandle == nullptr) {
    g_QelDebug.Print(AgentLog::kGetPortNoRootKey);
    return -1;
  }
  CQelRegKey driverKey(driverKeyHandle);  // only a precondition: closed on return

  DEVINST node = 0;
  if (Locate_DevNode(m_devNodeCache, adapterId, node) != CR_SUCCESS) {
    g_QelDebug.Print(AgentLog::kPortNoDevNode, adapterId.c_str());
    return -1;
  }
  DeviceLocation location{0, 0, 0};
  if (!GetLocationInformation(node, location)) return 0;
  return location.function;
}
