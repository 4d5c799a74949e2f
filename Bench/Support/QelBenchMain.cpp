// Benchmark main with ratios: a benchmark named "Baseline_X..." is the
// baseline of the benchmark named "X..." (same arguments and threads), and
// the report gives the latter a counter "ratio" = its real time / the baseline's.
// A benchmark named "Peer_X..." is the best peer library's way of doing the
// same, and gives X a counter "x_peer" the same way. Baselines and peers are
// registered before what they are compared with, so they run first.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace {

const std::string kBaselinePrefix = "Baseline_";
const std::string kPeerPrefix = "Peer_";

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> withRatios = runs;
    for (Run& run : withRatios) {
      const std::string name = run.benchmark_name();
      if (name.rfind(kBaselinePrefix, 0) == 0) {
        m_baselines[name.substr(kBaselinePrefix.size())] = run.GetAdjustedRealTime();
        continue;
      }
      if (name.rfind(kPeerPrefix, 0) == 0) {
        m_peers[name.substr(kPeerPrefix.size())] = run.GetAdjustedRealTime();
        if (const auto baseline = m_baselines.find(name.substr(kPeerPrefix.size())); baseline != m_baselines.end()) {
          run.counters["ratio"] = benchmark::Counter(run.GetAdjustedRealTime() / baseline->second);
        }
        continue;
      }
      const auto baseline = m_baselines.find(name);
      if (baseline != m_baselines.end() && baseline->second > 0) {
        run.counters["ratio"] = benchmark::Counter(run.GetAdjustedRealTime() / baseline->second);
      }
      const auto peer = m_peers.find(name);
      if (peer != m_peers.end() && peer->second > 0) {
        run.counters["x_peer"] = benchmark::Counter(run.GetAdjustedRealTime() / peer->second);
      }
    }
    ConsoleReporter::ReportRuns(withRatios);
  }

 private:
  std::map<std::string, double> m_baselines;
  std::map<std::string, double> m_peers;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
