// The library's number writers as strings, for tests that compare what they write.
#pragma once

#include <string>

#include "core/message_format.hpp"

namespace written_numbers {

inline std::string shortest(double value) {
    char out[veltrane::core::max_number_length];
    return {out, veltrane::core::write_shortest(out, value)};
}

inline std::string round_trip(double value) {
    char out[veltrane::core::max_number_length];
    return {out, veltrane::core::write_round_trip(out, value)};
}

inline std::string six_decimals(double value) {
    char out[veltrane::core::max_number_length];
    return {out, veltrane::core::write_six_decimals(out, value)};
}

}  // namespace written_numbers
