// The process environment as the platform layer reads it internally.
#pragma once

#include <optional>
#include <string>

namespace QelKernel {

// The value of the variable spelt exactly so, read under the environment lock.
std::optional<std::string> ReadEnvironment(const char* name);

}  // namespace QelKernel
