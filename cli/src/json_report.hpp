// The report as one JSON object, every double in its shortest round-trip form.
#pragma once

#include <string>
#include <string_view>

#include "plan_report.hpp"

namespace veltrane::cli {

// JSON string literal of text (quotes included): well-formed UTF-8 passes unchanged, any other
// byte becomes U+FFFD.
std::string json_string(std::string_view text);

// A JSON number that reads back as exactly `value`; null when it is not finite, which JSON cannot
// spell.
std::string json_number(double value);

// Raised whenever a field of the object changes meaning or place: 2 since the retimed timing leads.
inline constexpr int json_format_version = 2;

// The object --json prints, ending in a newline: the leading timing at the top level (the retimed
// one, or with --plan-only the planner's), the planner's record under "planned" when it does not
// lead, the stretched timing under "stretched" with --feasible. Fields that the outcome lacks (a
// failed plan) are null.
std::string json_report(const PlanReport& report);

}  // namespace veltrane::cli
