// The retime's last step for a motion that starts or ends in a given state: a timing near the
// given knots that keeps the limits and the states.
#pragma once

#include <cstddef>
#include <span>

#include "core/expected.hpp"
#include "limits.hpp"
#include "motion.hpp"
#include "timed_path.hpp"

namespace veltrane::trajectory {

// The motion through `path`'s waypoints at knots near `knots` that keeps `limits` and the
// path's end states, as short as the search below finds it (with a period: rounded up to whole
// periods). A uniform stretch would divide a given end velocity by its factor, so the durations
// are scaled by groups of segments instead. Fails with StateCannotContinue where no trial keeps
// the limits.
core::Expected<Motion> state_keeping_motion(TimedPath& path, std::size_t dof,
                                            std::span<const double> knots, const Limits& limits,
                                            double period) noexcept;

}  // namespace veltrane::trajectory
