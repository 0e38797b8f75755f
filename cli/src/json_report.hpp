// The report as one JSON object, every double in its shortest round-trip form.
#pragma once

#include <string>
#include <string_view>

#include "plan_report.hpp"

namespace veltrane::cli {

// JSON string literal of UTF-8 text (quotes included); bytes from 0x80 up pass unchanged.
std::string json_string(std::string_view text);

// A JSON number that reads back as exactly `value`; null when it is not finite, which JSON cannot
// spell.
std::string json_number(double value);

// The object --json prints, ending in a newline. Fields that the outcome lacks (a failed plan)
// are null; "feasible" is present only when the stretched timing is.
std::string json_report(const PlanReport& report);

}  // namespace veltrane::cli
