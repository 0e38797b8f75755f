// A long call's reports to its host's progress function, and the host's request to stop.
#pragma once

#include <cstdint>

#include "core/plan_error.hpp"
#include "veltrane_trajectory.h"

namespace veltrane::trajectory {

struct Progress {
    VeltraneProgressFunction function = nullptr;  // none: nothing is reported, nothing stops
    void* user_data = nullptr;

    // Reports `done` of `total` (at least 1) of a stage; true when the host asks to stop.
    bool stop(std::int32_t stage, std::int32_t round, std::int64_t done,
              std::int64_t total) const noexcept {
        if (function == nullptr) {
            return false;
        }
        const VeltraneProgress report{.stage = stage, .round = round, .done = done, .total = total};
        return function(&report, user_data) != 0;
    }
};

// What a long call returns when its host asked it to stop.
inline core::PlanError stopped() noexcept {
    return core::PlanError(core::messages::StoppedByProgress);
}

}  // namespace veltrane::trajectory
