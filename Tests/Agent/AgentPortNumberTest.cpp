// The ports of every sample machine after NicCoSetPCIInfo has run for each
// adapter: the numbers do not depend on the order of the calls, neither when
// every adapter is present from the start nor when the adapters appear one by
// one, each numbered as it arrives.
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>
#include <random>

#include "PciAgentFixture.h"

namespace {

const DWORD kInvalidPort = 0xFFFF;

struct ExpectedAdapter {
  std::string id;
  std::optional<DWORD> port;             // nothing: no "Port" value is written
  std::optional<std::string> busNumber;  // "AdapterBusNumber"; nothing: not written
  bool result;                           // what NicCoSetPCIInfo returns for it
};

struct SampleMachine {
  const char* file;
  bool allOrders;  // every order of the card's calls, not only a few
  std::vector<ExpectedAdapter> adapters;
};

// Adapters count-1 .. of a card whose identifiers end in two hexadecimal digits.
std::vector<ExpectedAdapter> Card(const std::string& prefix, int first, int count,
                                  std::vector<std::optional<DWORD>> ports, std::optional<std::string> busNumber,
                                  bool result = true) {
  std::vector<ExpectedAdapter> adapters;
  for (int i = 0; i < count; ++i) {
    char id[64];
    std::snprintf(id, sizeof(id), "{%s%02X}", prefix.c_str(), first + i);
    adapters.push_back({id, ports[i], busNumber, result});
  }
  return adapters;
}

std::vector<std::optional<DWORD>> Ranks(int count) {
  std::vector<std::optional<DWORD>> ranks;
  for (int i = 0; i < count; ++i) ranks.push_back(static_cast<DWORD>(i));
  return ranks;
}

std::vector<ExpectedAdapter> Join(std::vector<ExpectedAdapter> a, const std::vector<ExpectedAdapter>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<SampleMachine>& Samples() {
  static const std::vector<SampleMachine> samples = {
      // four functions of one device behind one root port; the onboard L1 alone
      {"quad-port", true,
       Join(Card("6B1E2A40-7C3D-4E5F-8A9B-0C1D2E3F40", 1, 4, Ranks(4), "0x00000000"),
            Card("6B1E2A40-7C3D-4E5F-8A9B-0C1D2E3F40", 0x11, 1, {kInvalidPort}, "0x00000000"))},
      // eight functions of one device
      {"octo-port", false, Card("7C2F3B51-8D4E-4F60-9BAC-1D2E3F4A50", 1, 8, Ranks(8), "0x00000000")},
      // two dual-port chips behind a switch: the upstream port (bus 6) is the grandparent
      {"switch-quad", false, Card("8D304C62-9E5F-4071-ACBD-2E3F4A5B60", 1, 4, Ranks(4), "0x00000006")},
      // two cards of one model below two root complexes (bus 0 and bus 128)
      {"two-cards", false,
       Join(Card("9E415D73-AF60-4182-BDCE-3F4A5B6C70", 1, 4, Ranks(4), "0x00000000"),
            Card("9E415D73-AF60-4182-BDCE-3F4A5B6C70", 5, 4, Ranks(4), "0x00000080"))},
      // a two-port card is never numbered, and that is still a success
      {"dual-port", false,
       Card("AF526E84-B071-4293-CEDF-4A5B6C7D80", 1, 2, {kInvalidPort, kInvalidPort}, "0x00000000")},
      // ports at devices 4 and 6: ranked by device, then function
      {"device-ports", false, Card("B0637F95-C182-43A4-DFE0-5B6C7D8E90", 1, 4, Ranks(4), "0x00000000")},
      // a second segment: its number plays no part in the ranking
      {"segment", false, Card("C1748A06-D293-44B5-E0F1-6C7D8E9FA0", 1, 4, Ranks(4), "0x00000000")},
      // a USB dongle: never numbered; its grandparent, the root hub, has no bus number
      {"usb-dongle", false, Card("D2859B17-E3A4-45C6-F102-7D8E9FA0B0", 1, 1, {kInvalidPort}, std::nullopt, false)},
      // no location texts: no port can be computed, the bus number is still written
      {"no-location", false,
       Card("E396AC28-F4B5-46D7-0213-8E9FA0B1C0", 1, 4, std::vector<std::optional<DWORD>>(4), "0x00000000", false)},
  };
  return samples;
}

struct OrderCase {
  size_t sample;
  std::vector<size_t> order;  // positions in the sample's adapter list
  bool arriving;              // adapters appear one by one, each numbered on arrival
  std::string name;
};

std::vector<OrderCase> OrderCases() {
  std::vector<OrderCase> cases;
  for (size_t s = 0; s < Samples().size(); ++s) {
    const SampleMachine& sample = Samples()[s];
    std::string base = sample.file;
    std::replace(base.begin(), base.end(), '-', '_');
    std::vector<size_t> order(sample.adapters.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::pair<std::string, std::vector<size_t>>> orders;
    if (sample.allOrders) {
      // Every order of the card's four ports; the lone adapter at a place that moves.
      std::vector<size_t> ports = {0, 1, 2, 3};
      int index = 0;
      do {
        std::vector<size_t> calls = ports;
        calls.insert(calls.begin() + index % 5, 4);
        orders.emplace_back("permutation" + std::to_string(index++), calls);
      } while (std::next_permutation(ports.begin(), ports.end()));
    } else {
      orders.emplace_back("listed", order);
      orders.emplace_back("reverse", std::vector<size_t>(order.rbegin(), order.rend()));
      for (unsigned seed = 1; seed <= 3; ++seed) {
        std::vector<size_t> shuffled = order;
        std::mt19937 random(seed);
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        orders.emplace_back("shuffled" + std::to_string(seed), shuffled);
      }
    }
    for (const auto& [orderName, calls] : orders) {
      cases.push_back({s, calls, false, base + "_" + orderName});
      cases.push_back({s, calls, true, base + "_" + orderName + "_arriving"});
    }
  }
  return cases;
}

void PrintTo(const OrderCase& order, std::ostream* out) { *out << order.name; }

class PortNumberTest : public PciAgentTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PortNumberTest, EveryOrderGivesTheSamePorts) {
  const SampleMachine& sample = Samples()[GetParam().sample];
  const bool arriving = GetParam().arriving;
  ImportSample(sample.file);
  if (arriving) {
    for (const ExpectedAdapter& adapter : sample.adapters) SetPresent(adapter.id, false);
  }
  StartAgent();

  for (size_t position : GetParam().order) {
    const ExpectedAdapter& adapter = sample.adapters[position];
    if (arriving) SetPresent(adapter.id, true);
    EXPECT_EQ(m_agent->NicCoSetPCIInfo(Id(adapter.id)), adapter.result) << adapter.id;
  }
  for (const ExpectedAdapter& adapter : sample.adapters) {
    SCOPED_TRACE(adapter.id);
    EXPECT_EQ(Port(adapter.id), adapter.port);
    std::optional<Text> busNumber = DriverString(adapter.id, TEXT("AdapterBusNumber"));
    if (adapter.busNumber) {
      // The text and its terminator are stored.
      EXPECT_EQ(busNumber, QelWide(*adapter.busNumber) + Text(1, 0));
    } else {
      EXPECT_FALSE(busNumber);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, PortNumberTest, ::testing::ValuesIn(OrderCases()),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

}  // namespace
