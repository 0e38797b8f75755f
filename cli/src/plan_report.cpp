/*
 * Gives each Quantity its name as a string literal, and "?" for a value outside the enumerators.
 */
#include "plan_report.hpp"

namespace veltrane::cli {

const char* quantity_name(Quantity quantity) {
    switch (quantity) {
        case Quantity::velocity:
            return "velocity";
        case Quantity::acceleration:
            return "acceleration";
        case Quantity::jerk:
            return "jerk";
    }
    return "?";
}

}  // namespace veltrane::cli
