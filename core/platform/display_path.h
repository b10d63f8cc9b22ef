#pragma once

#include <string>

namespace velmora {

// A path as this system's users write it, for messages: "\" between components on Windows (the
// core joins paths with "/", which Windows accepts but its users do not write); unchanged
// elsewhere.
std::string DisplayPath(const std::string& path);

}  // namespace velmora
