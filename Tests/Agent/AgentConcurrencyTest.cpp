// One agent for every thread of the host process: lookups, enumerations and
// cache removals at the same time.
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

}  // namespace
