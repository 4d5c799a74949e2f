// Where the tool finds what it installs on a machine: the agent module, the
// resource modules and the sample machines of the build it belongs to.
#pragma once

#include <string>

namespace ToolPaths {

std::string AgentModule();        // the built Lanvane.DLL
std::string ResourceDirectory();  // the folder of QelCommonRes<language>.DLL
std::string SamplesDirectory();   // the folder of the sample machines (*.reg)

}  // namespace ToolPaths
