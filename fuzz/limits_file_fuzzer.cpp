// Fuzzer for the reader of robot limits files, veltrane_trajectory_read_limits: arbitrary bytes
// as a file, held to the C contract: status 0 or 6 (a refusal), never a crash, a leak or a read
// past the text; a refusal's message starts with the file's name and is UTF-8 wherever the file
// was; on success every joint's record says what it holds (NaN for a limit not given, infinite
// positions without position limits, finite positive limits, lowest below highest) and a second
// call gives the same bits. In number mode the bytes are one value of a YAML file instead, read
// as std::from_chars reads it.
//
// Input layout:
//   mode   one byte: bit 0 number mode; else bits 1 to 2 the number of joints asked for less 1
//   rest   the file (or the number)
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "veltrane_trajectory.h"

namespace {

using namespace veltrane_fuzzing;

// The joints a file may name; those asked for are the first few.
const char* const names[] = {"a", "shoulder", "b", "elbow"};

bool is_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto first = static_cast<unsigned char>(text[at]);
        const std::size_t length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
        if ((first >= 0x80 && first < 0xC2) || first > 0xF4 || text.size() - at < length) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
                return false;
            }
        }
        at += length;
    }
    return true;
}

struct Outcome {
    int32_t status;
    std::string message;
    std::vector<VeltraneJointLimits> limits;
    int32_t kind;
};

Outcome read(const std::vector<char>& text, std::size_t count) {
    Outcome out{0, {}, std::vector<VeltraneJointLimits>(count), -1};
    out.status =
        veltrane_trajectory_read_limits(text.data(), text.size(), "fuzzed.yaml", names,
                                        static_cast<int32_t>(count), out.limits.data(), &out.kind);
    out.message = veltrane_trajectory_last_error_message();
    return out;
}

void check_limits(const VeltraneJointLimits& limits) {
    const double values[] = {limits.velocity, limits.acceleration, limits.jerk};
    for (int q = 0; q < 3; ++q) {
        const bool given = (limits.present & (1 << q)) != 0;
        require(given ? std::isfinite(values[q]) && values[q] > 0.0 : std::isnan(values[q]),
                "a limit is finite and positive when given, NaN when not");
    }
    if ((limits.present & VELTRANE_JOINT_LIMIT_POSITION) != 0) {
        require(std::isfinite(limits.lowest) && std::isfinite(limits.highest) &&
                    limits.lowest < limits.highest,
                "position limits are finite, the lowest below the highest");
    } else {
        require(limits.lowest == -HUGE_VAL && limits.highest == HUGE_VAL,
                "no position limits are infinite ones");
    }
    require((limits.present & ~15) == 0 && limits.reserved == 0, "only the known bits are set");
}

void read_file(const std::vector<char>& text, std::size_t count) {
    const Outcome first = read(text, count);
    require(first.status == 0 || first.status == VELTRANE_TRAJECTORY_STATUS_FILE_REFUSED,
            "a file is read or refused", first.message);
    if (first.status != 0) {
        require(first.message.rfind("fuzzed.yaml", 0) == 0, "a refusal names the file",
                first.message);
        const std::string_view bytes(text.data(), text.size());
        require(!is_utf8(bytes) || is_utf8(first.message), "a refusal of UTF-8 text is UTF-8",
                first.message);
        return;
    }
    require(first.message.empty() && (first.kind == VELTRANE_LIMITS_FILE_MOVEIT ||
                                      first.kind == VELTRANE_LIMITS_FILE_URDF),
            "a success leaves no message and says the shape");
    for (const auto& limits : first.limits) {
        check_limits(limits);
    }
    const Outcome again = read(text, count);
    require(again.status == 0 && again.kind == first.kind &&
                std::memcmp(again.limits.data(), first.limits.data(),
                            count * sizeof(VeltraneJointLimits)) == 0,
            "a second reading gives the same bits");
}

// One number as a YAML value against std::from_chars.
void read_number(std::string_view number) {
    if (number.find_first_of("\n\r#'\"") != std::string_view::npos) {
        return;
    }
    const std::string file =
        "joint_limits:\n  a:\n    min_position: -1.7976931348623157e308\n"
        "    max_position: " +
        std::string(number) + "\n";
    const Outcome read_back = read(std::vector<char>(file.begin(), file.end()), 1);
    std::string_view trimmed = number;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) {
        trimmed.remove_suffix(1);
    }
    if (trimmed.size() > 1 && trimmed.front() == '+' && trimmed[1] != '-' && trimmed[1] != '+') {
        trimmed.remove_prefix(1);
    }
    double expected = 0.0;
    const auto [end, error] =
        std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), expected);
    const bool plain = !trimmed.empty() && trimmed.find_first_of("iInN") == std::string_view::npos;
    if (!plain || error != std::errc() || end != trimmed.data() + trimmed.size() ||
        !std::isfinite(expected) || !(expected > -1.7976931348623157e308)) {
        return;  // what from_chars does not read is the reader's to refuse or read
    }
    if (expected == 0.0 && trimmed.find_first_of("123456789") != std::string_view::npos &&
        trimmed.find_first_of("123456789") < trimmed.find_first_of("eE")) {
        return;  // a non-zero decimal that rounds to zero, which the reader refuses
    }
    require(read_back.status == 0, "a number from_chars reads is read", read_back.message);
    require(bits_of(read_back.limits[0].highest) == bits_of(expected),
            "a number is the double from_chars reads", std::string(number));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::vector<char> text(data + 1, data + size);
    if ((data[0] & 1) != 0) {
        read_number(std::string_view(text.data(), text.size()));
    } else {
        read_file(text, static_cast<std::size_t>((data[0] >> 1) % 4) + 1);
    }
    return 0;
}
