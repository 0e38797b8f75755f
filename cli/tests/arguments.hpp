// Command lines for the parts tests.
#pragma once

#include <string>
#include <vector>

namespace veltrane::cli {

// A path and the three limits, followed by `extra`.
inline std::vector<std::string> with_limits(std::vector<std::string> extra) {
    std::vector<std::string> arguments{"path.csv", "--vmax", "2", "--amax", "5", "--jmax", "50"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

}  // namespace veltrane::cli
