/*
 * Passes the text of a limits file to the trajectory library's C function and turns the records it
 * fills into optional values, one entry per requested joint and in the order of joint_names.
 */
#include "limits_file.hpp"

#include <cstdint>

#include "veltrane_trajectory.h"

namespace veltrane::cli {

Outcome<DescribedLimits> read_limits_file(std::string_view text, const std::string& file_name,
                                          const std::vector<std::string>& joint_names) {
    // The C call takes an array of plain pointers; they point into joint_names, which outlives the
    // call. Names and limits have equal length, as one count serves both.
    std::vector<const char*> names;
    names.reserve(joint_names.size());
    for (const auto& name : joint_names) {
        names.push_back(name.c_str());
    }
    std::vector<VeltraneJointLimits> limits(joint_names.size());
    int32_t kind = VELTRANE_LIMITS_FILE_MOVEIT;
    const int32_t status =
        veltrane_trajectory_read_limits(text.data(), text.size(), file_name.c_str(), names.data(),
                                        static_cast<int32_t>(names.size()), limits.data(), &kind);
    // This status alone sets the Failure's second field, and its message goes without the flag's
    // name.
    if (status == VELTRANE_TRAJECTORY_STATUS_NUMERICAL_FAILURE) {
        return Failure{veltrane_trajectory_last_error_message(), true};
    }
    if (status != VELTRANE_TRAJECTORY_STATUS_OK) {
        return Failure{"--limits " + std::string(veltrane_trajectory_last_error_message())};
    }
    DescribedLimits described;
    described.urdf = kind == VELTRANE_LIMITS_FILE_URDF;
    for (std::size_t j = 0; j < limits.size(); ++j) {
        const VeltraneJointLimits& given = limits[j];
        // A number counts only if its bit is set in present, so an absent limit stays empty
        // instead of passing for a value.
        const auto limit = [&](int32_t bit, double value) {
            return (given.present & bit) != 0 ? std::optional<double>(value) : std::nullopt;
        };
        // Lowest and highest share one bit, so a joint has both position limits or neither.
        described.joints.push_back({joint_names[j],
                                    limit(VELTRANE_JOINT_LIMIT_VELOCITY, given.velocity),
                                    limit(VELTRANE_JOINT_LIMIT_ACCELERATION, given.acceleration),
                                    limit(VELTRANE_JOINT_LIMIT_JERK, given.jerk),
                                    limit(VELTRANE_JOINT_LIMIT_POSITION, given.lowest),
                                    limit(VELTRANE_JOINT_LIMIT_POSITION, given.highest)});
    }
    return described;
}

}  // namespace veltrane::cli
