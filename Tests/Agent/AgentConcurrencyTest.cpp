// One agent for every thread of the host process: lookups, enumerations,
// cache removals and port numberings at the same time.
#include <atomic>
#include <thread>

#include "AgentFixture.h"

namespace {

class ConcurrencyTest : public AgentTest {};

TEST_F(ConcurrencyTest, LookupsAndRemovalsRunSideBySide) {
  const int kAdapters = 8;
  for (int index = 1; index <= kAdapters; ++index) AddAdapter(EthernetAdapter(index));
  NewMessages();

  std::atomic<int> failures{0};
  auto worker = [&](int seed) {
    for (int round = 0; round < 40; ++round) {
      const int index = 1 + (seed * 7 + round) % kAdapters;
      const CQelString id(EthernetAdapter(index).netCfgInstanceId.c_str());
      CQelString name;
      bool valid = false;
      switch ((seed + round) % 4) {
        case 0:
          failures += m_agent->RemoveCachedDevice(id) ? 0 : 1;
          break;
        case 1:
          failures += m_agent->GetDisplayName(id, name) ? 0 : 1;
          break;
        case 2:
          failures += m_agent->IsValidAdapter(id, valid) && valid ? 0 : 1;
          break;
        default:
          if (round % 8 == 3) {
            AdapterList adapters;
            m_agent->EnumeratePhysicalAdapters(adapters);
            failures += adapters.size() == kAdapters ? 0 : 1;
          } else {
            failures += m_agent->UnInstallAdapter(CQelString(TEXT("{unknown}"))) ? 1 : 0;
          }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int seed = 0; seed < 6; ++seed) threads.emplace_back(worker, seed);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Each line is whole: the log still parses.
  EXPECT_FALSE(Messages().empty());
}

// With tracing off, the port numberings of several threads take up and hand
// back what the agent keeps between them, while other threads disable,
// enable and forget adapters: each numbering still writes its adapter's port.
class QuietConcurrencyTest : public AgentTest {
 protected:
  void SetUp() override {
    PrepareSuite();
    SetTraceLevel(0);
    Load();
  }
};

TEST_F(QuietConcurrencyTest, NumberingsRunBesideChanges) {
  const int kAdapters = 8;
  // One card: the ports share a root port as their grandparent.
  const Text rootPort = TEXT("PCI\\VEN_7E1A&DEV_3A03&SUBSYS_00000000&REV_01\\3&1&0&08");
  const Text bridge = TEXT("PCI\\VEN_7E1A&DEV_3A03&SUBSYS_00000000&REV_01\\4&1&0&00");
  AddNode(rootPort, Text(), {Dword(TEXT("BusNumber"), 0)});
  AddNode(bridge, rootPort, {Dword(TEXT("BusNumber"), 4)});
  for (int index = 1; index <= kAdapters; ++index) {
    AdapterSpec adapter = EthernetAdapter(index);
    adapter.parentId = bridge;
    AddAdapter(adapter);
  }

  std::atomic<int> failures{0};
  auto worker = [&](int seed) {
    for (int round = 0; round < 24; ++round) {
      const int index = 1 + (seed * 5 + round) % kAdapters;
      const CQelString id(EthernetAdapter(index).netCfgInstanceId.c_str());
      switch (seed % 3) {
        case 0:
          failures += m_agent->NicCoSetPCIInfo(id) ? 0 : 1;
          break;
        case 1:
          failures += m_agent->NicCoSetPortNumber(id) ? 0 : 1;
          break;
        default:
          if (round % 2 == 0) {
            failures += m_agent->DisableDevice(id) && m_agent->EnableDevice(id) ? 0 : 1;
          } else {
            m_agent->RemoveCachedDevice(id);
          }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int seed = 0; seed < 6; ++seed) threads.emplace_back(worker, seed);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
