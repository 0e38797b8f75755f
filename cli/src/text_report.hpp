// The report veltrane-plan prints for people.
#pragma once

#include <string>

#include "plan_report.hpp"

namespace veltrane::cli {

// Status, iterations, metric, total duration, the segment table, every joint's peaks against its
// limits, and in plain words whether the timing keeps them and by how much it does not.
std::string text_report(const PlanReport& report);

}  // namespace veltrane::cli
