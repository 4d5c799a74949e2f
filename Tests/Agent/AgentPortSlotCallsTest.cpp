// The agent's own requests for a port number go through slot 21 of its table,
// as a caller's would: a spy put in that slot sees each of them, and the
// whole call still enumerates the adapters only once.
#include <algorithm>
#include <cstring>
#include <vector>

#include "PciAgentFixture.h"

namespace {

using Slot = void (*)();
using PortNumberSlot = bool (*)(CQelAdapterAgentIntf*, CQelString*);

constexpr size_t kNicCoSetPortNumberSlot = 21;
// Offset to top and type information precede slot 0.
constexpr size_t kTableHead = 2;
constexpr size_t kTableSlots = 24;

// Points the object at a copy of its table whose slot 21 notes the adapter
// and calls the slot it replaced; the object's own table comes back at the end.
class PortNumberSpy {
 public:
  explicit PortNumberSpy(CQelAdapterAgentIntf* agent) : m_agent(agent) {
    std::memcpy(&m_original, static_cast<const void*>(agent), sizeof m_original);
    m_table.assign(m_original - kTableHead, m_original + kTableSlots);
    s_replaced = reinterpret_cast<PortNumberSlot>(m_original[kNicCoSetPortNumberSlot]);
    s_calls.clear();
    m_table[kTableHead + kNicCoSetPortNumberSlot] = reinterpret_cast<Slot>(&Note);
    const Slot* spied = m_table.data() + kTableHead;
    std::memcpy(static_cast<void*>(agent), &spied, sizeof spied);
  }
  ~PortNumberSpy() { std::memcpy(static_cast<void*>(m_agent), &m_original, sizeof m_original); }
  PortNumberSpy(const PortNumberSpy&) = delete;
  PortNumberSpy& operator=(const PortNumberSpy&) = delete;

  static const std::vector<std::string>& Calls() { return s_calls; }

 private:
  // The identifier passed by value arrives as the address of the caller's copy.
  static bool Note(CQelAdapterAgentIntf* agent, CQelString* adapterId) {
    s_calls.push_back(Narrow(*adapterId));
    return s_replaced(agent, adapterId);
  }

  CQelAdapterAgentIntf* m_agent;
  const Slot* m_original = nullptr;
  std::vector<Slot> m_table;
  static inline PortNumberSlot s_replaced = nullptr;
  static inline std::vector<std::string> s_calls;
};

TEST_F(PciAgentTest, PortNumbersAreRequestedThroughSlot21) {
  QelMachineBuilder machine;
  const std::u16string rootComplex = u"ACPI\\PNP0A08\\0";
  machine.Node(rootComplex, u"", {QelRegValue::Dword(u"BusNumber", 0)});
  std::vector<std::string> ports;
  for (const std::u16string& id : machine.MultiPortCard(rootComplex, 0, 1, 4, 4, QelAdapterTemplate{})) {
    ports.push_back(QelU8(id));
  }
  Install(machine);
  const DWORD invalid = 0xFFFF;
  for (int port = 0; port < 3; ++port) SetDriverValue(ports[port], TEXT("Port"), REG_DWORD, &invalid, sizeof invalid);
  StartAgent();
  NewMessages();

  {
    PortNumberSpy spy(m_agent);
    EXPECT_TRUE(m_agent->NicCoSetPCIInfo(Id(ports[3])));
    // Its own port first, then the three left invalid, in the list's order.
    std::vector<std::string> calls = PortNumberSpy::Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], ports[3]);
    std::sort(calls.begin() + 1, calls.end());
    std::vector<std::string> invalidPorts(ports.begin(), ports.begin() + 3);
    std::sort(invalidPorts.begin(), invalidPorts.end());
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), invalidPorts);
  }
  for (int port = 0; port < 4; ++port) EXPECT_EQ(Port(ports[port]), DWORD(port)) << port;
  EXPECT_EQ(Count(NewMessages(), "ENTRY:  CQelAdapterAgent::EnumeratePhysicalAdapters"), 1)
      << "the four port computations share one enumeration";
}

}  // namespace
