/*
 * Works out where the agent module, resources and samples lie, starting from the folder of the
 * running program. Found tries the installed layout and then the build folder, and keeps its
 * choice for the life of the process; the public functions read from it.
 */
#include "ToolPaths.h"

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The parts, relative to the folder of the tool's own program.
struct Layout {
  const char* agentModule;
  const char* resources;
  const char* samples;
};

constexpr Layout kInstalled = {"../lib/lanvane/Lanvane.DLL", "../lib/lanvane/Resources", "../share/lanvane/Samples"};
constexpr Layout kBuildFolder = {"../../Src/Lanvane.DLL", "../../Resources", "../../Samples"};

struct Paths {
  std::string agentModule, resources, samples;
};

fs::path ProgramDirectory() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, the current directory stands in for the program's folder.
  return error ? fs::current_path(error) : program.parent_path();
}

Paths Resolve(const fs::path& base, const Layout& layout) {
  // The ".." parts are removed from the text alone, so the path need not exist: /opt/bin with
  // ../lib/lanvane gives /opt/lib/lanvane.
  auto at = [&base](const char* relative) { return (base / relative).lexically_normal().string(); };
  return {at(layout.agentModule), at(layout.resources), at(layout.samples)};
}

// The installed layout, unless the tool runs from its build folder.
const Paths& Found() {
  static const Paths paths = [] {
    const fs::path base = ProgramDirectory();
    std::error_code error;
    const Paths installed = Resolve(base, kInstalled);
    if (fs::exists(installed.agentModule, error)) return installed;
    const Paths built = Resolve(base, kBuildFolder);
    // The agent module alone decides the layout. When neither is there, the installed paths are
    // returned.
    return fs::exists(built.agentModule, error) ? built : installed;
  }();
  return paths;
}

}  // namespace

namespace ToolPaths {

std::string AgentModule() { return Found().agentModule; }
std::string ResourceDirectory() { return Found().resources; }
std::string SamplesDirectory() { return Found().samples; }

std::vector<std::string> SampleNames() {
  std::vector<std::string> names;
  std::error_code error;
  // With the error argument, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(SamplesDirectory(), error)) {
    if (entry.path().extension() == ".reg") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ToolPaths
