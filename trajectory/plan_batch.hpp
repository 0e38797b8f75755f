// Many paths planned in one call through the planner's functions as the host found them.
#pragma once

#include <cstdint>

#include "progress.hpp"
#include "veltrane_trajectory.h"

namespace veltrane::trajectory {

// Checks the batch and plans its paths one after the other; `progress` is told after each path
// and may stop the batch between two paths, whose rows not planned then hold the stopped status
// and message (the call returns that status with the thread's message set).
std::int32_t plan_batch(const VeltranePlanner* planner, const VeltraneBatchPaths* paths,
                        const IcspOptions* options, const VeltraneBatchResults* results,
                        const Progress& progress) noexcept;

}  // namespace veltrane::trajectory
