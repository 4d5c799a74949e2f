// What a port numbering learns about the machine's adapters, and the agent's
// memo that keeps it for the next numbering while nothing it rests on can
// have changed: the registry reports no change below the device tree's keys
// or the driver keys, the same devices are present, and no call of the agent
// has changed a device since.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "QelAdapterAgentIntf.h"
#include "QelPortRules.h"
#include "QelRegKey.h"

// A key of HKEY_LOCAL_MACHINE whose subtree the registry watches for added or
// deleted keys and for values set or deleted.
class CRegistryChangeWatch {
 public:
  CRegistryChangeWatch() = default;
  ~CRegistryChangeWatch();
  CRegistryChangeWatch(const CRegistryChangeWatch&) = delete;
  CRegistryChangeWatch& operator=(const CRegistryChangeWatch&) = delete;

  // Asks to be told of the next change; false when the key does not open or
  // the registry refuses, and the watch then reports a change.
  bool Start(const WCHAR* path);
  // True once a change was told since Start or Renew, and whenever the watch
  // is not running or cannot be asked.
  bool SawChange() const;
  // Asks again after a change was told (the caller's own); false when that fails.
  bool Renew();

 private:
  bool Request();

  CQelRegKey m_key;
  HANDLE m_hEvent = nullptr;
  bool m_bRequested = false;
};

// What is learnt of one entry of the adapter list: its identifier folded
// (FoldedKey) and its model when listed, each other fact when first asked.
struct AdapterEntryFacts {
  CQelString foldedId;
  // Entries of one model have the same first hardware identifier, ignoring case.
  size_t model = 0;
  std::optional<CONFIGRET> located;
  DEVINST node = 0;
  std::optional<bool> hasGrandparent;
  DEVINST grandparent = 0;
  std::optional<bool> hasLocation;
  DeviceLocation location{0, 0, 0};
  // The driver key as the agent's slot 16 opened it, writable; null until asked.
  std::unique_ptr<CQelRegKey> driverKey;
};

// One enumeration's adapter list and what the numbering learnt of its
// entries. When it is watched, it also holds the present-device list it was
// made from and the two watches by which a later numbering tells whether it
// may serve again.
class CPortNumberingFacts {
 public:
  // Facts with the enumeration's result and no adapter, as a device list that
  // cannot be read leaves them.
  CPortNumberingFacts() = default;

  // Starts the watches of the device tree's keys and of the driver keys, for
  // facts to be learnt after it; when either is refused, the facts are not
  // watched and serve one numbering only.
  void Watch();
  // Enumerates through the agent's slot 5, on a machine whose present devices
  // are those given; nothing else is kept when the facts are not watched.
  void Enumerate(CQelAdapterAgentIntf& agent, std::basic_string_view<WCHAR> presentDevices);
  // Enumerates through slot 5, to serve one numbering only.
  void Enumerate(CQelAdapterAgentIntf& agent);

  // Whether neither watch has told a change: asked when a numbering begins,
  // before its own writes set off the driver keys' watch.
  bool Unchanged() const;
  // Whether the facts may serve a numbering over these present devices: they
  // were made from the same list, and the device tree's keys are unchanged.
  bool HoldFor(std::basic_string_view<WCHAR> presentDevices) const;
  // Whether the facts may be kept for later: watched, and no change told
  // below the device tree's keys; the driver keys' watch, which the
  // numbering's own writes set off, is started again.
  bool RenewAfterOwnWrites();
  // Drops the facts that an entry failed to give, so that they are asked again.
  void ForgetFailures();

  // Whether an entry has the identifier, given folded.
  bool Lists(const CQelString& foldedId) const;
  // The model of the entries with this first hardware identifier (given
  // folded); when there is none, a model that no entry has.
  size_t ModelOf(const CQelString& foldedHardwareId) const;
  // Whether the entry is another adapter of the model: of that model, with
  // another identifier (given folded).
  bool IsOtherOfModel(size_t entry, const CQelString& foldedId, size_t model) const {
    return m_entries[entry].model == model && m_entries[entry].foldedId != foldedId;
  }

  bool Listed() const { return m_bListed; }
  const AdapterList& Adapters() const { return m_adapters; }
  AdapterEntryFacts& Entry(size_t entry) { return m_entries[entry]; }

 private:
  bool m_bListed = true;
  AdapterList m_adapters;
  std::vector<AdapterEntryFacts> m_entries;
  std::map<CQelString, size_t> m_models;  // by folded first hardware identifier
  bool m_bWatched = false;
  std::vector<WCHAR> m_presentDevices;
  CRegistryChangeWatch m_deviceWatch;
  CRegistryChangeWatch m_driverWatch;
};

// The facts of the agent's last numbering, between its NicCoSetPCIInfo and
// NicCoSetPortNumber calls. A numbering takes them out and hands them back
// when it ends, so that each thread works on facts of its own; a numbering
// that finds none enumerates.
class CPortNumberingMemo {
 public:
  CPortNumberingMemo() = default;
  CPortNumberingMemo(const CPortNumberingMemo&) = delete;
  CPortNumberingMemo& operator=(const CPortNumberingMemo&) = delete;

  // The kept facts, unless the agent made a change since they were learnt or
  // a watch told one; null otherwise, and nothing stays kept.
  std::unique_ptr<CPortNumberingFacts> Take();
  // Keeps what a numbering learnt when it may serve the next one: the agent
  // made no change since `changes` (Changes() when the numbering began).
  void Keep(std::unique_ptr<CPortNumberingFacts> facts, unsigned changes);
  // Nothing kept may serve again.
  void Drop();

  // A call of the agent that changes a device or what the adapter judgement
  // reads has ended: nothing learnt before may serve again.
  void NoteChange() { ++m_changes; }
  unsigned Changes() const { return m_changes.load(); }

 private:
  std::mutex m_lock;
  std::unique_ptr<CPortNumberingFacts> m_pKept;
  unsigned m_keptChanges = 0;
  std::atomic<unsigned> m_changes{0};
};

// Marks the scope of an agent call that changes a device or what the adapter
// judgement reads: when it ends, the memo's facts may not serve again.
class CDeviceChangeScope {
 public:
  explicit CDeviceChangeScope(CPortNumberingMemo& memo) : m_memo(memo) {}
  ~CDeviceChangeScope() { m_memo.NoteChange(); }
  CDeviceChangeScope(const CDeviceChangeScope&) = delete;
  CDeviceChangeScope& operator=(const CDeviceChangeScope&) = delete;

 private:
  CPortNumberingMemo& m_memo;
};
