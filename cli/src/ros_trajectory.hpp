// The timing as a ROS 2 trajectory_msgs/JointTrajectory in YAML, the form `ros2 topic pub` and a
// launch file's parameters read, written point by point so that it streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outcome.hpp"
#include "sample_table.hpp"

namespace veltrane::cli {

// A builtin_interfaces/Duration: whole seconds and the nanoseconds after them.
struct RosDuration {
    std::int32_t sec = 0;
    std::uint32_t nanosec = 0;
};

// `seconds` (finite, >= 0) with the nanoseconds rounded to the nearest; a failure beyond the
// 2147483647 s a Duration holds.
Outcome<RosDuration> ros_duration(double seconds);

// A double as YAML reads it back as the same float: the shortest round-trip digits, with a
// decimal point in the mantissa (YAML 1.1 reads "1e-05" or "2" otherwise as a string or an
// integer).
std::string yaml_number(double value);

// The joint names a ROS controller expects: the path file's header when it has one, else
// joint_1, joint_2, ...
std::vector<std::string> ros_joint_names(const std::vector<std::string>& header_names,
                                         bool from_header, std::size_t dof);

// The message's header and joint names, up to the points.
std::string ros_trajectory_header(const std::vector<std::string>& joint_names);

// The points, block by block: each sample's positions, velocities and accelerations at its time
// from the first one. The times are strictly increasing after the rounding to nanoseconds: a
// point that the rounding puts on the time of the point before it is left out, except the
// last, the final waypoint, which takes the place of the one before it instead.
class RosPoints {
  public:
    RosPoints(double start, std::size_t dof) : start_(start), dof_(dof) {}

    // Appends to `out` the points of `block` that are complete; `ends` when the block holds the
    // last sample. A failure when a time does not fit a Duration.
    std::optional<Failure> add(const SampleGrid& block, bool ends, std::string& out);

    std::size_t written() const { return written_; }

  private:
    struct Point {
        std::int64_t nanoseconds = 0;
        std::string values;  // the point's lines after its first, without its time
    };
    void emit(const Point& point, std::string& out);

    double start_;
    std::size_t dof_;
    std::optional<Point> held_;
    std::int64_t last_written_ = -1;
    std::size_t written_ = 0;
};

}  // namespace veltrane::cli
