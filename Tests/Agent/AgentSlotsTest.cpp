// Lanvane.DLL as a caller built to the slot table sees it: the agent's table
// read by hand and called by slot number, and the interface class's members
// among the module's exports.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgentModuleFixture.h"
#include "QelAdapterAgentIntf.h"
#include "QelLogFile.h"

namespace {

// One entry of a virtual table, to be cast to the slot's own signature.
using Slot = void (*)();

class AgentSlotsTest : public LanvaneModuleTest {
 protected:
  void SetUp() override {
    LanvaneModuleTest::SetUp();
    if (HasFatalFailure()) return;
    m_Module = LoadLibraryW(QelWide(QEL_LANVANE_PATH).c_str());
    ASSERT_NE(m_Module, nullptr) << QEL_LANVANE_PATH << ": error " << GetLastError();
  }

  void TearDown() override {
    if (m_Module != nullptr) FreeLibrary(m_Module);
  }

  // The log's messages written since the last call.
  std::vector<std::string> NewMessages() {
    std::vector<std::string> messages = QelReadLogMessages(m_Dir / "Lanvane.txt");
    std::vector<std::string> added(messages.begin() + static_cast<std::ptrdiff_t>(m_Seen), messages.end());
    m_Seen = messages.size();
    return added;
  }

  HMODULE m_Module = nullptr;
  size_t m_Seen = 0;
};

TEST_F(AgentSlotsTest, OperationsAnswerAtTheirSlotNumbers) {
  auto getAgent = Export<PFN_GetAdapterAgent>(m_Module, "GetAdapterAgent");
  ASSERT_NE(getAgent, nullptr);
  CQelAdapterAgentIntf* agent = getAgent();
  ASSERT_NE(agent, nullptr);
  const Slot* table = *reinterpret_cast<const Slot* const*>(agent);
  NewMessages();

  // Slot 20, LocateRootDevNode: no argument, no scope lines, and one error
  // line when the root is not found (as under Wine).
  auto locateRootDevNode = reinterpret_cast<bool (*)(CQelAdapterAgentIntf*)>(table[20]);
  const bool foundBySlot = locateRootDevNode(agent);
  const std::vector<std::string> linesBySlot = NewMessages();
  EXPECT_EQ(foundBySlot, agent->LocateRootDevNode());
  EXPECT_EQ(linesBySlot, NewMessages());
  EXPECT_EQ(linesBySlot.size(), foundBySlot ? 0u : 1u);

  // Slot 5, EnumeratePhysicalAdapters: the list is an out-parameter.
  auto enumeratePhysicalAdapters = reinterpret_cast<bool (*)(CQelAdapterAgentIntf*, AdapterList*)>(table[5]);
  AdapterList bySlot;
  EXPECT_TRUE(enumeratePhysicalAdapters(agent, &bySlot));
  const std::vector<std::string> lines = NewMessages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "ENTRY:  CQelAdapterAgent::EnumeratePhysicalAdapters");
  EXPECT_EQ(lines.back(), "EXIT:  CQelAdapterAgent::EnumeratePhysicalAdapters, bReturn=true");
  AdapterList byName;
  agent->EnumeratePhysicalAdapters(byName);
  EXPECT_EQ(bySlot, byName);
}

// What a sibling module needs to hold and release the interface: its
// constructors, destructor, assignment and table (Itanium names in both builds).
TEST_F(AgentSlotsTest, InterfaceMembersAreExported) {
  const char* const members[] = {
      "_ZN20CQelAdapterAgentIntfC1Ev",    "_ZN20CQelAdapterAgentIntfC2Ev",     // default constructor
      "_ZN20CQelAdapterAgentIntfC1ERKS_", "_ZN20CQelAdapterAgentIntfC2ERKS_",  // copy constructor
      "_ZN20CQelAdapterAgentIntfD1Ev",    "_ZN20CQelAdapterAgentIntfD2Ev",     // destructor
      "_ZN20CQelAdapterAgentIntfaSERKS_",                                      // assignment
      "_ZTV20CQelAdapterAgentIntf",                                            // table
  };
  for (const char* member : members) {
    EXPECT_NE(GetProcAddress(m_Module, member), nullptr) << member;
  }
}

}  // namespace
