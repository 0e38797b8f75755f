#include "ros_trajectory.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json_report.hpp"
#include "number_text.hpp"

namespace veltrane::cli {
namespace {

constexpr std::int64_t nanoseconds_per_second = 1000000000;

std::string flow_list(const double* values, std::size_t count) {
    std::string out = "[";
    for (std::size_t j = 0; j < count; ++j) {
        out += (j == 0 ? "" : ", ") + yaml_number(values[j]);
    }
    return out + "]";
}

}  // namespace

Outcome<RosDuration> ros_duration(double seconds) {
    // 2^31: the first whole second a Duration cannot hold.
    constexpr double limit = 2147483648.0;
    if (!(seconds >= 0.0) || seconds >= limit) {
        return Failure{"--ros-trajectory: a time of " + shortest_text(seconds) +
                       " s from the start does not fit a ROS Duration (at most 2147483647 s)"};
    }
    const double whole = std::floor(seconds);
    // seconds - whole is exact; only the product is rounded before the rounding to the nearest.
    auto nanosec = static_cast<std::int64_t>(std::nearbyint((seconds - whole) * 1e9));
    auto sec = static_cast<std::int64_t>(whole);
    if (nanosec == nanoseconds_per_second) {
        ++sec;
        nanosec = 0;
    }
    if (sec > std::numeric_limits<std::int32_t>::max()) {
        return Failure{"--ros-trajectory: a time of " + shortest_text(seconds) +
                       " s from the start does not fit a ROS Duration (at most 2147483647 s)"};
    }
    return RosDuration{static_cast<std::int32_t>(sec), static_cast<std::uint32_t>(nanosec)};
}

std::string yaml_number(double value) {
    std::string text = shortest_text(value);
    if (text.find('.') != std::string::npos || !std::isfinite(value)) {
        return text;
    }
    const auto exponent = text.find('e');
    return exponent == std::string::npos ? text + ".0" : text.insert(exponent, ".0");
}

std::vector<std::string> ros_joint_names(const std::vector<std::string>& header_names,
                                         bool from_header, std::size_t dof) {
    if (from_header) {
        return header_names;
    }
    std::vector<std::string> names;
    for (std::size_t j = 0; j < dof; ++j) {
        names.push_back("joint_" + std::to_string(j + 1));
    }
    return names;
}

std::string ros_trajectory_header(const std::vector<std::string>& joint_names) {
    // A zero stamp: the controller starts the trajectory when it receives it.
    std::string out =
        "header:\n  stamp:\n    sec: 0\n    nanosec: 0\n  frame_id: \"\"\njoint_names:\n";
    for (const auto& name : joint_names) {
        // A JSON string is a YAML double-quoted scalar: any name survives.
        out += "- " + json_string(name) + "\n";
    }
    return out + "points:\n";
}

void RosPoints::emit(const Point& point, std::string& out) {
    out += point.values;
    out += "  time_from_start:\n    sec: " +
           std::to_string(point.nanoseconds / nanoseconds_per_second) +
           "\n    nanosec: " + std::to_string(point.nanoseconds % nanoseconds_per_second) + "\n";
    last_written_ = point.nanoseconds;
    ++written_;
}

std::optional<Failure> RosPoints::add(const SampleGrid& block, bool ends, std::string& out) {
    for (std::size_t k = 0; k < block.times.size(); ++k) {
        const auto time = ros_duration(block.times[k] - start_);
        if (!time.ok()) {
            return time.failure();
        }
        Point point;
        point.nanoseconds = (static_cast<std::int64_t>(time.value().sec) * nanoseconds_per_second) +
                            static_cast<std::int64_t>(time.value().nanosec);
        const bool last = ends && k + 1 == block.times.size();
        if (held_ && point.nanoseconds <= held_->nanoseconds) {
            if (!last) {
                continue;  // the rounding put it on the time of the one before it
            }
            // The final waypoint takes the place of the point before it; the first point
            // stays, and the final waypoint then follows it a nanosecond later.
            if (written_ == 0) {
                emit(*held_, out);
            }
            held_.reset();
            point.nanoseconds = std::max(point.nanoseconds, last_written_ + 1);
        }
        const std::size_t at = k * dof_;
        point.values = "- positions: " + flow_list(&block.positions[at], dof_) +
                       "\n  velocities: " + flow_list(&block.velocities[at], dof_) +
                       "\n  accelerations: " + flow_list(&block.accelerations[at], dof_) +
                       "\n  effort: []\n";
        if (held_) {
            emit(*held_, out);
        }
        held_ = std::move(point);
    }
    if (ends && held_) {
        emit(*held_, out);
        held_.reset();
    }
    return std::nullopt;
}

}  // namespace veltrane::cli
