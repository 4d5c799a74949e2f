// Where the tool finds what it installs on a machine: the agent module, the
// resource modules and the sample machines. They are looked for beside the
// tool itself when it runs, so that an installed tree can be moved as a whole:
// installed, the tool is PREFIX/bin/lanvane, the modules are in
// PREFIX/lib/lanvane and the samples in PREFIX/share/lanvane/Samples; in the
// build folder, they are where the build puts them.
#pragma once

#include <string>
#include <vector>

namespace ToolPaths {

std::string AgentModule();        // Lanvane.DLL
std::string ResourceDirectory();  // the folder of QelCommonRes<language>.DLL
std::string SamplesDirectory();   // the folder of the sample machines (*.reg)
// The names of the sample machines, sorted.
std::vector<std::string> SampleNames();

}  // namespace ToolPaths
