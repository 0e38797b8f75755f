// What the fuzzers share: a breach of the contract aborts (libFuzzer reports it as a crash), a
// transcript of what a run of calls saw, and the way from bytes to values: a reader that yields
// zeros once the input is used up, and doubles drawn so that ordinary values, every magnitude, raw
// bit patterns and the special values (signed zeros, infinities, NaNs, subnormals, extremes) all
// come up.
//
// A double starts with a selector byte: below 128 an ordinary value on a 1/64 grid, below 160 a
// scaled value anywhere in the double range, below 176 raw IEEE bits, else one of the specials.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace veltrane_fuzzing {

[[noreturn]] inline void breach(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "contract breach: %s%s%s\n", what, detail.empty() ? "" : ": ",
                 detail.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void require(bool holds, const char* what, const std::string& detail = {}) {
    if (!holds) {
        breach(what, detail);
    }
}

inline std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline double from_bits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// What one run of a fuzzer's calls saw, entry by entry: statuses, messages and the bits of the
// values handed back, each under the name of what it is. Runs that must agree bit for bit (the
// same input through each vector path) are compared entry by entry.
class Transcript {
  public:
    void note(std::string_view what, std::string_view text) {
        entries_.push_back(std::string(what) + ": " + std::string(text));
    }
    void note(std::string_view what, double value) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits_of(value)));
        note(what, hex);
    }
    template <typename Integer>
    requires std::is_integral_v<Integer>
    void note(std::string_view what, Integer value) { note(what, std::to_string(value)); }
    void note(std::string_view what, const std::vector<double>& values) {
        for (const double value : values) {
            note(what, value);
        }
    }

    // Aborts unless `other` saw the same as this transcript, naming the first entry that differs.
    void require_same(const Transcript& other, const char* what) const {
        const std::size_t common = std::min(entries_.size(), other.entries_.size());
        for (std::size_t k = 0; k < common; ++k) {
            require(entries_[k] == other.entries_[k], what,
                    "entry " + std::to_string(k) + ": " + entries_[k] + " against " +
                        other.entries_[k]);
        }
        require(entries_.size() == other.entries_.size(), what,
                std::to_string(entries_.size()) + " entries against " +
                    std::to_string(other.entries_.size()));
    }

  private:
    std::vector<std::string> entries_;
};

class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    std::int16_t int16() {
        const std::uint16_t low = byte();
        const std::uint16_t high = byte();
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }

    double real() {
        static const double specials[] = {
            0.0,
            -0.0,
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::quiet_NaN(),
            -std::numeric_limits<double>::quiet_NaN(),
            from_bits(0x7ff0000000000001ULL),  // signalling NaN
            from_bits(0xfff8000000000123ULL),  // negative NaN with a payload
            std::numeric_limits<double>::min(),
            -std::numeric_limits<double>::min(),
            std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(),
            from_bits(0x000fffffffffffffULL),  // largest subnormal
            std::numeric_limits<double>::max(),
            -std::numeric_limits<double>::max(),
            std::numeric_limits<double>::epsilon(),
            1e-12,
            1e-300,
            1e300,
            1e154,
            1e-154,
            1.0,
            -1.0,
            0.5,
            2.0,
            1e-3,
            0.05,
            1e20,
        };
        constexpr std::size_t special_count = sizeof specials / sizeof specials[0];
        const std::uint8_t selector = byte();
        if (selector < 128) {
            return int16() / 64.0;
        }
        if (selector < 160) {
            const double mantissa = int16();
            const int exponent = static_cast<std::int8_t>(byte()) * 9;
            return std::ldexp(mantissa, exponent);
        }
        if (selector < 176) {
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) {
                bits |= static_cast<std::uint64_t>(byte()) << (8 * i);
            }
            return from_bits(bits);
        }
        return specials[(selector - 176) % special_count];
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace veltrane_fuzzing
