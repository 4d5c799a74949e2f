// While tracing writes nothing, the agent keeps what one port numbering
// learnt for its next NicCoSetPCIInfo or NicCoSetPortNumber call. A call that
// takes it up makes a few device-tree calls instead of an enumeration; a
// change of what it rests on makes the next call enumerate again; and every
// result, "Port" and "AdapterBusNumber" equals that of the same agent with
// tracing on, which enumerates at every call.
#include <windows.h>
#include <cfgmgr32.h>
#include <qel_devtree_setup.h>
#include <qel_registry.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "PciAgentFixture.h"

namespace {

constexpr DWORD kTraceOff = 0;
constexpr DWORD kTraceOn = 1;
constexpr DWORD kInvalidPort = 0xFFFF;

// Counts this process's Configuration Manager calls while it lives.
class CmCallCounter {
 public:
  CmCallCounter() { Arm(this); }
  ~CmCallCounter() { Arm(nullptr); }
  CmCallCounter(const CmCallCounter&) = delete;
  CmCallCounter& operator=(const CmCallCounter&) = delete;

  int Calls() const { return m_calls; }

 private:
  static void Arm(CmCallCounter* counter) {
    for (int operation = 0; operation < QelCmOperationCount; ++operation) {
      QelDevTreeRunBefore(static_cast<QEL_CM_OPERATION>(operation), counter ? &Count : nullptr, counter);
    }
  }
  // A callback runs once: it is set again for the operation's next call.
  static void Count(QEL_CM_OPERATION operation, void* context) {
    ++static_cast<CmCallCounter*>(context)->m_calls;
    QelDevTreeRunBefore(operation, &Count, context);
  }

  int m_calls = 0;
};

// What one numbering call left: its result, then every adapter's two values.
struct CallOutcome {
  bool result = false;
  std::vector<std::string> values;
  int cmCalls = 0;
};

class PortMemoTest : public PciAgentTest {
 protected:
  // An enumeration of the machine makes more device-tree calls than it has
  // devices; a call that takes up kept facts makes fewer than half as many.
  static constexpr size_t kDevices = 200;

  // Cards A, B and C of four ports (C's last port not present at first) and D
  // of two, whose ports stay 0xFFFF and are renumbered at every call, below
  // one root complex, among system devices.
  void BuildMachine() {
    QelMachineBuilder machine;
    const std::u16string rootComplex = u"ACPI\\PNP0A08\\0";
    machine.Node(rootComplex, u"", {QelRegValue::Dword(u"BusNumber", 0)});
    auto card = [&](DWORD slot, DWORD bus, DWORD ports) {
      std::vector<std::string> ids;
      for (const std::u16string& id : machine.MultiPortCard(rootComplex, 0, slot, bus, ports, QelAdapterTemplate{})) {
        ids.push_back(QelU8(id));
      }
      return ids;
    };
    m_a = card(1, 2, 4);
    m_b = card(2, 4, 4);  // its ports on bus 5
    m_c = card(3, 6, 4);
    m_d = card(4, 8, 2);
    for (unsigned filler = 0; machine.NodeCount() < kDevices; ++filler) {
      machine.Node(u"ROOT\\QELFILLER\\" + QelU16(std::to_string(filler)), u"",
                   {QelRegValue::Sz(u"ClassGUID", QelMachineBuilder::kSystemClassGuid)});
    }
    Install(machine);
    SetPresent(m_c[3], false);
  }

  // Every adapter's "Port" and "AdapterBusNumber", as stored.
  std::vector<std::string> Values() const {
    std::vector<std::string> values;
    for (const std::vector<std::string>* card : {&m_a, &m_b, &m_c, &m_d}) {
      for (const std::string& id : *card) {
        const std::optional<DWORD> port = Port(id);
        const std::optional<Text> bus = DriverString(id, TEXT("AdapterBusNumber"));
        values.push_back(id + " " + (port ? std::to_string(*port) : "-") + " " + (bus ? Narrow(*bus) : "-"));
      }
    }
    return values;
  }

  // On a fresh store of the machine, with the agent loaded at this trace
  // level: numbers an adapter of A, makes the change, then numbers adapters
  // of every card, one of them through NicCoSetPortNumber on its own.
  std::vector<CallOutcome> Run(DWORD trace, const std::function<void()>& change) {
    QelTempRegistry store;
    BuildMachine();
    PrepareSuite();
    SetTraceLevel(trace);
    Load();
    const std::vector<std::function<bool()>> calls = {
        [&] { return m_agent->NicCoSetPCIInfo(Id(m_a[0])); }, [&] { return m_agent->NicCoSetPCIInfo(Id(m_c[0])); },
        [&] { return m_agent->NicCoSetPCIInfo(Id(m_b[1])); }, [&] { return m_agent->NicCoSetPortNumber(Id(m_c[1])); },
        [&] { return m_agent->NicCoSetPCIInfo(Id(m_a[2])); }, [&] { return m_agent->NicCoSetPCIInfo(Id(m_d[0])); },
    };
    std::vector<CallOutcome> outcomes;
    for (const std::function<bool()>& call : calls) {
      if (outcomes.size() == 1 && change) change();
      CallOutcome outcome;
      {
        CmCallCounter counter;
        outcome.result = call();
        outcome.cmCalls = counter.Calls();
      }
      outcome.values = Values();
      outcomes.push_back(std::move(outcome));
    }
    QelDevTreeClearFaults();
    QelRegistrySetReadOnly(false);
    Unload();
    return outcomes;
  }

  static bool Enumerated(const CallOutcome& outcome) { return outcome.cmCalls > static_cast<int>(kDevices); }
  static bool TookUpKeptFacts(const CallOutcome& outcome) { return outcome.cmCalls < static_cast<int>(kDevices / 2); }

  std::vector<std::string> m_a, m_b, m_c, m_d;
};

// Writes a value of the driver key's Ndi\Interfaces, through the key the agent opens.
void SetBinding(CQelAdapterAgentIntf& agent, const std::string& adapterId, const WCHAR* name, const Text& value) {
  HKEY driverKey = agent.OpenMiniportKey(Id(adapterId), 1);
  ASSERT_NE(driverKey, nullptr) << adapterId;
  HKEY interfaces = nullptr;
  ASSERT_EQ(RegOpenKeyExW(driverKey, TEXT("Ndi\\Interfaces"), 0, KEY_ALL_ACCESS, &interfaces), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(interfaces, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(interfaces);
  RegCloseKey(driverKey);
}

TEST_F(PortMemoTest, EachChangeIsSeenAndTheResultsStayThoseOfEnumeratingAtEveryCall) {
  // What the change does to the call after it.
  enum Effect {
    kNone,         // it takes up the kept facts
    kSeen,         // it enumerates again
    kListFailure,  // its device list cannot be read; the call after it enumerates again
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    Effect effect;
  };
  const std::vector<Case> cases = {
      {"nothing changes", nullptr, kNone},
      {"a port arrives", [this] { SetPresent(m_c[3], true); }, kSeen},
      {"a port is removed", [this] { EXPECT_EQ(QelDevTreeRemoveNode(InstanceIdOf(m_a[3]).c_str()), CR_SUCCESS); },
       kSeen},
      // B's first port moves behind the others: its siblings' ranks change.
      {"a location is rewritten in the device tree",
       [this] {
         SetNodeText(InstanceIdOf(m_b[0]), TEXT("LocationInformation"), TEXT("PCI bus 5, device 0, function 7"));
       },
       kSeen},
      // B's third port is no longer Ethernet: B keeps three ports.
      {"a binding is rewritten in a driver key",
       [this] { SetBinding(*m_agent, m_b[2], TEXT("LowerRange"), TEXT("wan")); }, kSeen},
      // Renumbered at the next call, which reads it anew instead of the number it knew.
      {"a port's number is rewritten as 0xFFFF in its driver key",
       [this] { SetDriverValue(m_b[2], TEXT("Port"), REG_DWORD, &kInvalidPort, sizeof kInvalidPort); }, kSeen},
      // Not a number: never renumbered.
      {"a port's number is rewritten as a value of another type",
       [this] { SetDriverValue(m_b[2], TEXT("Port"), REG_BINARY, &kInvalidPort, sizeof kInvalidPort); }, kSeen},
      // Every "Port" write of the agent fails from here on, and the calls
      // after the next take up the facts with the numbers they read.
      {"the store turns read-only", [] { QelRegistrySetReadOnly(true); }, kSeen},
      {"the agent disables a port", [this] { EXPECT_TRUE(m_agent->DisableDevice(Id(m_b[3]))); }, kSeen},
      {"the agent drops a cached node", [this] { m_agent->RemoveCachedDevice(Id(m_b[0])); }, kSeen},
      {"the agent renames a port", [this] { EXPECT_TRUE(m_agent->SetDisplayName(Id(m_b[0]), Id("Renamed"))); }, kSeen},
      {"the size query fails", [] { QelDevTreeFailNext(QelCmGetDeviceIdListSize, CR_FAILURE, 1); }, kListFailure},
      {"the list query fails", [] { QelDevTreeFailNext(QelCmGetDeviceIdList, CR_OUT_OF_MEMORY, 1); }, kListFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<CallOutcome> enumerating = Run(kTraceOn, c.change);
    const std::vector<CallOutcome> memo = Run(kTraceOff, c.change);
    ASSERT_EQ(memo.size(), enumerating.size());
    for (size_t call = 0; call < memo.size(); ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      EXPECT_EQ(memo[call].result, enumerating[call].result);
      EXPECT_EQ(memo[call].values, enumerating[call].values);
      const bool listFails = c.effect == kListFailure && call == 1;
      if (!listFails) {
        EXPECT_TRUE(Enumerated(enumerating[call])) << enumerating[call].cmCalls << " calls";
      }
    }
    // The first call enumerates, and so does the first after a change that
    // can read the device list; every call after that takes up what it learnt.
    const size_t enumeratesAgain = c.effect == kNone ? 0 : c.effect == kSeen ? 1 : 2;
    EXPECT_TRUE(Enumerated(memo[0])) << memo[0].cmCalls << " calls";
    EXPECT_TRUE(Enumerated(memo[enumeratesAgain])) << memo[enumeratesAgain].cmCalls << " calls";
    for (size_t call = enumeratesAgain + 1; call < memo.size(); ++call) {
      EXPECT_TRUE(TookUpKeptFacts(memo[call])) << "call " << call << ": " << memo[call].cmCalls << " calls";
    }
  }
}

TEST_F(PortMemoTest, OnlyATraceThatWritesNothingLetsACallTakeUpKeptFacts) {
  const std::vector<std::pair<DWORD, bool>> levels = {
      {0, true},   // tracing off
      {1, false},  // progress and errors
      {2, false},  // errors only: an enumeration may still write a line
      {3, false},
  };
  for (const auto& [level, takesUp] : levels) {
    SCOPED_TRACE("TRACE " + std::to_string(level));
    const std::vector<CallOutcome> outcomes = Run(level, nullptr);
    for (size_t call = 1; call < outcomes.size(); ++call) {
      EXPECT_EQ(TookUpKeptFacts(outcomes[call]), takesUp) << "call " << call << ": " << outcomes[call].cmCalls;
    }
  }
}

// Every adapter of a generated machine numbered in enumeration order, from
// driver keys where some ports hold 0xFFFF, some a number out of date and
// some a value of another type.
TEST_F(PortMemoTest, NumberingAGeneratedMachineLeavesTheSameValues) {
  auto numberAll = [&](DWORD trace, std::vector<bool>& results, std::vector<std::string>& values, int& cmCalls) {
    QelTempRegistry store;
    // Fifteen four-port cards and a two-port one.
    Install(QelMachineBuilder::Large(400, 62, 4));
    PrepareSuite();
    SetTraceLevel(trace);
    Load();
    AdapterList adapters;
    m_agent->EnumeratePhysicalAdapters(adapters);
    ASSERT_EQ(adapters.size(), 62u);
    for (size_t entry = 0; entry < adapters.size(); ++entry) {
      const std::string id = Narrow(adapters[entry].first);
      const DWORD stale = entry % 7 == 0 ? kInvalidPort : static_cast<DWORD>((entry + 1) % 4);
      if (entry % 3 == 0) SetDriverValue(id, TEXT("Port"), REG_DWORD, &stale, sizeof stale);
      // Not a number: never renumbered (and not numbered below).
      if (entry % 11 == 5) SetDriverValue(id, TEXT("Port"), REG_BINARY, &kInvalidPort, sizeof kInvalidPort);
    }
    {
      CmCallCounter counter;
      for (size_t entry = 0; entry < adapters.size(); ++entry) {
        if (entry % 11 != 5) results.push_back(m_agent->NicCoSetPCIInfo(adapters[entry].first));
      }
      cmCalls = counter.Calls();
    }
    for (const auto& [id, hardwareId] : adapters) {
      const std::optional<DWORD> port = Port(Narrow(id));
      const std::optional<Text> bus = DriverString(Narrow(id), TEXT("AdapterBusNumber"));
      values.push_back(Narrow(id) + " " + (port ? std::to_string(*port) : "-") + " " + (bus ? Narrow(*bus) : "-"));
    }
    Unload();
  };
  std::vector<bool> enumeratingResults, memoResults;
  std::vector<std::string> enumeratingValues, memoValues;
  int enumeratingCalls = 0, memoCalls = 0;
  numberAll(kTraceOn, enumeratingResults, enumeratingValues, enumeratingCalls);
  numberAll(kTraceOff, memoResults, memoValues, memoCalls);
  EXPECT_EQ(memoResults, enumeratingResults);
  EXPECT_EQ(memoValues, enumeratingValues);
  EXPECT_TRUE(std::any_of(memoValues.begin(), memoValues.end(),
                          [](const std::string& value) { return value.find(" 65535 ") != std::string::npos; }));
  EXPECT_LT(memoCalls * 10, enumeratingCalls) << "the calls share one enumeration";
}

}  // namespace
