// Benchmark main with ratios: a benchmark named "Baseline_X..." is the
// baseline of the benchmark named "X..." (same arguments and threads), and
// the report gives the latter a counter "ratio" = its real time / the baseline's.
// Baselines are registered before what they are compared with, so they run first.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace {

const std::string kBaselinePrefix = "Baseline_";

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
      const auto baseline = m_baselines.find(name);
      if (baseline != m_baselines.end() && baseline->second > 0) {
        run.counters["ratio"] = benchmark::Counter(run.GetAdjustedRealTime() / baseline->second);
      }
    }
    ConsoleReporter::ReportRuns(withRatios);
  }

 private:
  std::map<std::string, double> m_baselines;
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
