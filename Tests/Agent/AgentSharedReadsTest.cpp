// Numbering every adapter of a generated machine leaves the same "Port" and
// "AdapterBusNumber" values and writes the same log, line for line, whether
// the platform may keep what it read between calls (the registry's cache and
// the device tree's shared view) or must read everything anew at each call.
#include <qel_registry.h>

#include "PciAgentFixture.h"

namespace {

struct Outcome {
  std::vector<std::string> values;
  std::vector<std::string> messages;
};

class SharedReadsTest : public PciAgentTest {
 protected:
  void TearDown() override {
    QelRegistrySetCachingForTesting(true);
    PciAgentTest::TearDown();
  }

  // NicCoSetPCIInfo for every adapter, from driver keys without the two
  // values and an empty device-node cache, in enumeration order.
  void NumberEveryAdapter(bool keepReads, Outcome& outcome) {
    QelRegistrySetCachingForTesting(keepReads);
    for (const std::string& id : m_adapters) {
      m_agent->RemoveCachedDevice(Id(id));
      HKEY key = m_agent->OpenMiniportKey(Id(id), 1);
      ASSERT_NE(nullptr, key) << id;
      RegDeleteValueW(key, TEXT("Port"));
      RegDeleteValueW(key, TEXT("AdapterBusNumber"));
      RegCloseKey(key);
    }
    NewMessages();
    for (const std::string& id : m_adapters) m_agent->NicCoSetPCIInfo(Id(id));
    outcome.messages = NewMessages();
    for (const std::string& id : m_adapters) {
      const std::optional<DWORD> port = Port(id);
      const std::optional<Text> bus = DriverString(id, TEXT("AdapterBusNumber"));
      outcome.values.push_back(id + " " + (port ? std::to_string(*port) : "-") + " " + (bus ? Narrow(*bus) : "-"));
    }
  }

  std::vector<std::string> m_adapters;
};

TEST_F(SharedReadsTest, KeptReadsChangeNeitherValuesNorLog) {
  // Five four-port cards and a two-port one, whose ports stay unnumbered and are renumbered at every call.
  Install(QelMachineBuilder::Large(90, 22, 4));
  StartAgent();
  AdapterList adapters;
  m_agent->EnumeratePhysicalAdapters(adapters);
  for (const auto& [id, hardwareId] : adapters) m_adapters.push_back(Narrow(id));
  ASSERT_EQ(22u, m_adapters.size());

  Outcome fresh, kept;
  NumberEveryAdapter(false, fresh);
  NumberEveryAdapter(true, kept);
  EXPECT_EQ(fresh.values, kept.values);
  EXPECT_EQ(fresh.messages, kept.messages);
  EXPECT_NE(std::string::npos, fresh.values.back().find(" 65535 "));
  EXPECT_GT(fresh.messages.size(), 22u * 10);
}

}  // namespace
