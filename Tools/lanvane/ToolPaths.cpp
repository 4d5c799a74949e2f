#include "ToolPaths.h"

namespace ToolPaths {

std::string AgentModule() { return LANVANE_AGENT_MODULE; }
std::string ResourceDirectory() { return LANVANE_RESOURCE_DIR; }
std::string SamplesDirectory() { return LANVANE_SAMPLES_DIR; }

}  // namespace ToolPaths
