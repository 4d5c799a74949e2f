// The port numbering's facts, the registry watches that tell when they may
// no longer serve, and the memo that keeps them between numberings.
#include "QelPortNumberingMemo.h"

#include <string.h>

#include <utility>

#include "QelDeviceLookup.h"
#include "QelRegistryPaths.h"

namespace {

// Keys added or deleted and values set or deleted anywhere below the key.
constexpr DWORD kWatchedChanges = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
constexpr BOOL kWatchSubtree = TRUE;
constexpr BOOL kAsynchronous = TRUE;
// Manual reset: a told change stays told until the watch is renewed.
constexpr BOOL kManualReset = TRUE;
constexpr BOOL kInitiallyUnset = FALSE;

}  // namespace

// ---- registry change watch

CRegistryChangeWatch::~CRegistryChangeWatch() {
  // The key first: closing it ends the request, which sets the event.
  m_key.Close();
  if (m_hEvent != nullptr) CloseHandle(m_hEvent);
}

bool CRegistryChangeWatch::Start(const WCHAR* path) {
  if (!m_key.Open(HKEY_LOCAL_MACHINE, path, kQelRegReadOnly)) return false;
  m_hEvent = CreateEventW(nullptr, kManualReset, kInitiallyUnset, nullptr);
  return m_hEvent != nullptr && Request();
}

bool CRegistryChangeWatch::Request() {
  m_bRequested = RegNotifyChangeKeyValue(m_key.GetHKey(), kWatchSubtree, kWatchedChanges, m_hEvent, kAsynchronous) ==
                 ERROR_SUCCESS;
  return m_bRequested;
}

bool CRegistryChangeWatch::SawChange() const {
  return !m_bRequested || WaitForSingleObject(m_hEvent, 0) != WAIT_TIMEOUT;
}

bool CRegistryChangeWatch::Renew() {
  if (!m_bRequested) return false;
  // A request not yet answered still stands.
  if (WaitForSingleObject(m_hEvent, 0) == WAIT_TIMEOUT) return true;
  m_bRequested = false;
  return ResetEvent(m_hEvent) && Request();
}

// ---- facts

void CPortNumberingFacts::Watch() {
  // Every driver key, whatever class the node's "Driver" names: the bindings
  // and the adapter identifier are read from it.
  m_bWatched = m_deviceWatch.Start(kQelDeviceEnumKey) && m_driverWatch.Start(kQelDriverClassKey);
}

void CPortNumberingFacts::Enumerate(CQelAdapterAgentIntf& agent, std::basic_string_view<WCHAR> presentDevices) {
  if (m_bWatched) m_presentDevices.assign(presentDevices.begin(), presentDevices.end());
  Enumerate(agent);
}

void CPortNumberingFacts::Enumerate(CQelAdapterAgentIntf& agent) {
  m_bListed = agent.EnumeratePhysicalAdapters(m_adapters);
  m_entries.resize(m_adapters.size());
  // Folded once, for the comparisons of every port computation.
  for (size_t entry = 0; entry < m_adapters.size(); ++entry) {
    m_entries[entry].foldedId = FoldedKey(m_adapters[entry].first);
    m_entries[entry].model = m_models.emplace(FoldedKey(m_adapters[entry].second), m_models.size()).first->second;
  }
}

bool CPortNumberingFacts::Lists(const CQelString& foldedId) const {
  for (const AdapterEntryFacts& entry : m_entries) {
    if (entry.foldedId == foldedId) return true;
  }
  return false;
}

size_t CPortNumberingFacts::ModelOf(const CQelString& foldedHardwareId) const {
  const auto model = m_models.find(foldedHardwareId);
  return model != m_models.end() ? model->second : m_models.size();
}

bool CPortNumberingFacts::Unchanged() const {
  return m_bWatched && !m_deviceWatch.SawChange() && !m_driverWatch.SawChange();
}

bool CPortNumberingFacts::HoldFor(std::basic_string_view<WCHAR> presentDevices) const {
  // Compared as bytes: the list is long, and only equality matters.
  return m_bWatched && !m_deviceWatch.SawChange() && presentDevices.size() == m_presentDevices.size() &&
         memcmp(presentDevices.data(), m_presentDevices.data(), presentDevices.size() * sizeof(WCHAR)) == 0;
}

bool CPortNumberingFacts::RenewAfterOwnWrites() {
  return m_bWatched && !m_deviceWatch.SawChange() && m_driverWatch.Renew();
}

void CPortNumberingFacts::ForgetFailures() {
  for (AdapterEntryFacts& entry : m_entries) {
    if (entry.located && *entry.located != CR_SUCCESS) entry.located.reset();
    if (entry.hasGrandparent == false) entry.hasGrandparent.reset();
    if (entry.hasLocation == false) entry.hasLocation.reset();
  }
}

// ---- memo

std::unique_ptr<CPortNumberingFacts> CPortNumberingMemo::Take() {
  std::unique_ptr<CPortNumberingFacts> kept;
  unsigned keptChanges = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    kept = std::move(m_pKept);
    keptChanges = m_keptChanges;
  }
  if (kept && (keptChanges != Changes() || !kept->Unchanged())) kept.reset();
  return kept;
}

void CPortNumberingMemo::Keep(std::unique_ptr<CPortNumberingFacts> facts, unsigned changes) {
  facts->ForgetFailures();
  if (changes != Changes() || !facts->RenewAfterOwnWrites()) return;
  std::unique_ptr<CPortNumberingFacts> replaced;
  std::lock_guard<std::mutex> guard(m_lock);
  replaced = std::exchange(m_pKept, std::move(facts));
  m_keptChanges = changes;
}

void CPortNumberingMemo::Drop() {
  std::unique_ptr<CPortNumberingFacts> dropped;
  std::lock_guard<std::mutex> guard(m_lock);
  dropped = std::move(m_pKept);
}
