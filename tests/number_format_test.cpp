// The library's decimal writers against independent sources: the standard library's std::to_chars
// (shortest round-trip digits and text, and fixed six decimals) and strtod for reading back, over
// random bit patterns and the doubles where shortest-digit algorithms usually go wrong.
//
// VNP_FORMAT_CASES (default below, smaller in sanitizer builds) and VNP_FORMAT_SEED change the
// number of random bit patterns and their seed; a failure names the seed and the pattern.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/decimal_digits.hpp"
#include "core/message_format.hpp"
#include "environment_number.hpp"
#include "written_numbers.hpp"

#ifndef VNP_FORMAT_DEFAULT_CASES
#define VNP_FORMAT_DEFAULT_CASES 2000000
#endif

namespace {

using veltrane::core::max_number_length;
using u64 = std::uint64_t;

constexpr u64 kDefaultSeed = 0xF0A7'2026'1221ULL;

// ---------------------------------------------------------------------------------------------
// Run settings

using test_settings::environment_number;

struct RunSettings {
    u64 seed = 0;
    u64 cases = 0;
};

RunSettings read_settings() {
    const auto seed = environment_number("VNP_FORMAT_SEED", kDefaultSeed);
    const auto cases = environment_number("VNP_FORMAT_CASES", VNP_FORMAT_DEFAULT_CASES);
    if (!seed || !cases || *cases == 0) {
        ADD_FAILURE() << "VNP_FORMAT_SEED must be a number and VNP_FORMAT_CASES a positive one";
        return {};
    }
    return {*seed, *cases};
}

std::string hex(u64 bits) {
    char text[19] = "0x";
    const auto end = std::to_chars(text + 2, text + sizeof text, bits, 16).ptr;
    return {text, end};
}

std::string label(double value) {
    return "bits " + hex(std::bit_cast<u64>(value));
}

// ---------------------------------------------------------------------------------------------
// What the library writes, and what the standard library says

struct Digits {
    std::string digits;  // significant digits, no leading or trailing zero
    int exponent = 0;    // value = 0.digits × 10^exponent
    bool operator==(const Digits&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Digits& d) {
    return out << "0." << d.digits << "e" << d.exponent;
}

Digits library_digits(double magnitude) {
    const auto result = veltrane::core::shortest_digits(magnitude);
    return {std::string(result.digits, static_cast<std::size_t>(result.count)), result.exponent};
}

// std::to_chars without a precision writes the shortest round-trip digits, "d.ddde±x".
Digits reference_digits(double magnitude) {
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
    const std::string written(text, end);
    const std::size_t e = written.find('e');
    std::string digits = written.substr(0, e);
    if (digits.size() > 1) {
        digits.erase(1, 1);  // the point
    }
    return {digits, std::stoi(written.substr(e + 1)) + 1};
}

using written_numbers::round_trip;
using written_numbers::shortest;
using written_numbers::six_decimals;

std::string reference_six_decimals(double value) {
    char out[max_number_length];
    const auto end = std::to_chars(out, out + sizeof out, value, std::chars_format::fixed, 6).ptr;
    return {out, end};
}

// Reads a positional number back into its significant digits and decimal exponent, refusing
// anything that is not the layout messages use: an optional minus, digits, at most one point
// with digits on both sides, no leading zero before the point unless the integer part is "0",
// no exponent and no trailing zero after the point.
std::optional<Digits> parse_positional(const std::string& text) {
    std::size_t at = text.empty() || text[0] != '-' ? 0 : 1;
    const std::size_t point = text.find('.', at);
    const std::string integer =
        text.substr(at, point == std::string::npos ? text.npos : point - at);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto all_digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!all_digits(integer) || (point != std::string::npos && !all_digits(fraction))) {
        return std::nullopt;
    }
    if ((integer.size() > 1 && integer[0] == '0') ||
        (!fraction.empty() && fraction.back() == '0')) {
        return std::nullopt;
    }
    std::string digits = (integer == "0" ? "" : integer) + fraction;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const int leading_zeros = static_cast<int>(first);
    const int exponent = integer == "0" ? -leading_zeros : static_cast<int>(integer.size());
    digits.erase(0, first);
    digits.erase(digits.find_last_not_of('0') + 1);
    return Digits{digits, exponent};
}

// A correctly rounded reader: glibc's strtod, and on Windows std::from_chars. There the C run
// time's strtod and mingw-w64's both misread some doubles just below a power of two
// (3.839223843572815e-239 comes back as the power of two above it).
double read_back(const std::string& text) {
#ifdef _WIN32
    double value = 0.0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    return read.ec == std::errc() && read.ptr == text.data() + text.size()
               ? value
               : std::numeric_limits<double>::quiet_NaN();
#else
    return std::strtod(text.c_str(), nullptr);
#endif
}

// Everything the written form of one finite, nonzero double must satisfy: it is the positional
// layout of the reference digits, and it reads back to the same double, sign included. Returns
// the first fault, or "".
std::string shortest_fault(double value) {
    const Digits reference = reference_digits(std::fabs(value));
    const std::string text = shortest(value);
    const auto parsed = parse_positional(text);
    if (!parsed || (text[0] == '-') != std::signbit(value)) {
        return "\"" + text + "\" is not a positional number of the right sign";
    }
    if (!(*parsed == reference)) {
        std::ostringstream out;
        out << "\"" << text << "\" has the digits " << *parsed << ", expected " << reference;
        return out.str();
    }
    const double read = read_back(text);
    if (read != value || std::signbit(read) != std::signbit(value)) {
        return "\"" + text + "\" does not read back";
    }
    return "";
}

double from_bits(u64 bits) {
    return std::bit_cast<double>(bits);
}

// Each value with its neighbours on both sides, positive and negative.
std::vector<double> with_neighbours(const std::vector<double>& centres) {
    std::vector<double> values;
    const double top = std::numeric_limits<double>::max();
    for (const double centre : centres) {
        for (const double v : {std::nextafter(centre, 0.0), centre, std::nextafter(centre, top)}) {
            if (v != 0.0 && std::isfinite(v)) {
                values.push_back(v);
                values.push_back(-v);
            }
        }
    }
    return values;
}

// ---------------------------------------------------------------------------------------------
// Shortest form

TEST(ShortestForm, KnownValuesFromTheWholeRange) {
    struct Case {
        double value;
        std::string expected;
    };
    const Case cases[] = {
        {1e23, "1" + std::string(23, '0')},
        {0x1p64, "18446744073709552000"},
        {0x1p53, "9007199254740992"},
        {0x1p53 + 2.0, "9007199254740994"},
        {0x1p54 + 4.0, "18014398509481988"},
        {1e22, "1" + std::string(22, '0')},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {-5e-324, "-0." + std::string(323, '0') + "5"},
        {2.2250738585072014e-308, "0." + std::string(307, '0') + "22250738585072014"},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
        {9007199254740991.0, "9007199254740991"},
        {0.1, "0.1"},
        {123.456, "123.456"},
        {1.5, "1.5"},
        {-1e-7, "-0.0000001"},
        {0x1p-1, "0.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shortest(c.value), c.expected) << label(c.value);
    }
}

// Powers of two (every binade edge, from the smallest subnormal up), powers of ten, the
// subnormal range and its border with the normals, the neighbourhood of 2^53 where doubles
// stop being dense in the integers, and the largest doubles.
std::vector<double> hard_cases() {
    std::vector<double> centres;
    for (int exponent = -1074; exponent <= 1023; ++exponent) {
        centres.push_back(std::ldexp(1.0, exponent));
        centres.push_back(std::ldexp(1.5, exponent));
    }
    for (int exponent = -323; exponent <= 308; ++exponent) {
        char text[16];
        const auto end = std::to_chars(text, text + sizeof text, exponent).ptr;
        centres.push_back(read_back("1e" + std::string(text, end)));
        centres.push_back(read_back("5e" + std::string(text, end)));
        centres.push_back(read_back("9.5e" + std::string(text, end)));
    }
    for (u64 bits = 1; bits <= 64; ++bits) {
        centres.push_back(from_bits(bits));                             // smallest subnormals
        centres.push_back(from_bits(0x000F'FFFF'FFFF'FFFFULL - bits));  // largest ones
        centres.push_back(from_bits(0x0010'0000'0000'0000ULL + bits));  // smallest normals
    }
    for (int offset = -40; offset <= 40; ++offset) {
        centres.push_back(0x1p53 + 2.0 * offset);
        centres.push_back(0x1p54 + 4.0 * offset);
        centres.push_back(0x1p64 + 4096.0 * offset);
        centres.push_back(1e23 + 0x1p24 * offset);
    }
    for (u64 step = 0; step < 64; ++step) {
        centres.push_back(from_bits(0x7FEF'FFFF'FFFF'FFFFULL - step));
    }
    return with_neighbours(centres);
}

TEST(ShortestForm, MatchesTheReferenceOnHardCases) {
    const std::vector<double> values = hard_cases();
    int failures = 0;
    for (const double value : values) {
        const Digits digits = library_digits(std::fabs(value));
        if (!(digits == reference_digits(std::fabs(value))) && ++failures <= 20) {
            ADD_FAILURE() << label(value) << ": digits " << digits << ", expected "
                          << reference_digits(std::fabs(value));
        }
        const std::string fault = shortest_fault(value);
        if (!fault.empty() && ++failures <= 20) {
            ADD_FAILURE() << label(value) << ": " << fault;
        }
    }
    EXPECT_EQ(failures, 0) << "of " << values.size() << " hard cases";
}

TEST(ShortestForm, MatchesTheReferenceOnRandomBitPatterns) {
    const RunSettings settings = read_settings();
    std::mt19937_64 engine(settings.seed);
    u64 failures = 0;
    for (u64 i = 0; i < settings.cases; ++i) {
        const double value = from_bits(engine());
        if (!std::isfinite(value) || value == 0.0) {
            continue;
        }
        const std::string fault = shortest_fault(value);
        if (!fault.empty() && ++failures <= 20) {
            ADD_FAILURE() << "VNP_FORMAT_SEED=" << settings.seed << " pattern " << i << ", "
                          << label(value) << ": " << fault;
        }
    }
    EXPECT_EQ(failures, 0u) << "of " << settings.cases << " random bit patterns";
}

// ---------------------------------------------------------------------------------------------
// Round-trip form

// std::to_chars without a format: the shortest digits, positional or with an exponent, whichever
// is shorter.
std::string reference_round_trip(double value) {
    char text[64];
    return {text, std::to_chars(text, text + sizeof text, value).ptr};
}

TEST(RoundTripForm, IsTheReferenceTextOnHardAndRandomCases) {
    std::vector<double> values = hard_cases();
    const RunSettings settings = read_settings();
    std::mt19937_64 engine(settings.seed ^ 0x70C4'A125ULL);
    for (u64 i = 0; i < settings.cases / 4 + 1; ++i) {
        const double value = from_bits(engine());
        if (std::isfinite(value)) {
            values.push_back(value);
        }
    }
    values.insert(values.end(), {0.0, -0.0, 1e-4, 1e-5, 1e15, 1e16, 123456789012.0, 1e100, 0.25});
    u64 failures = 0;
    for (const double value : values) {
        const std::string mine = round_trip(value);
        if (mine != reference_round_trip(value) && ++failures <= 20) {
            ADD_FAILURE() << "VNP_FORMAT_SEED=" << settings.seed << ", " << label(value) << ": \""
                          << mine << "\", expected \"" << reference_round_trip(value) << "\"";
        }
    }
    EXPECT_EQ(failures, 0u) << "of " << values.size() << " values";
    EXPECT_EQ(round_trip(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(round_trip(-INFINITY), "-inf");
}

// ---------------------------------------------------------------------------------------------
// Six-decimal form

// Random bit patterns are mostly far from 1, so two further families: ordinary magnitudes, and
// exact ties at the seventh decimal (odd multiples of 2^-7, scaled by powers of two so that the
// integer part grows too).
TEST(SixDecimalForm, MatchesTheReferenceOnRandomValuesAndTies) {
    const RunSettings settings = read_settings();
    std::mt19937_64 engine(settings.seed ^ 0x51DE'C1A1'5000ULL);
    const u64 cases = settings.cases / 4 + 1;
    u64 failures = 0;
    for (u64 i = 0; i < cases; ++i) {
        const u64 random = engine();
        double value = from_bits(random);
        switch (i % 3) {
            case 0:
                break;
            case 1:
                value =
                    std::ldexp(static_cast<double>(random >> 11), -static_cast<int>(random % 70));
                break;
            default:
                value = std::ldexp(static_cast<double>((random >> 24) | 1), -7);
                break;
        }
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string mine = six_decimals(value);
        const std::string reference = reference_six_decimals(value);
        if (mine != reference && ++failures <= 20) {
            ADD_FAILURE() << "VNP_FORMAT_SEED=" << settings.seed << " value " << i << ", "
                          << label(value) << ": \"" << mine << "\", expected \"" << reference
                          << "\"";
        }
    }
    EXPECT_EQ(failures, 0u) << "of " << cases << " values";
}

TEST(SixDecimalForm, MatchesTheReferenceAtTheEndsOfTheRange) {
    std::vector<double> centres = {std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::min(),
                                   0.0000005,
                                   0.0000015,
                                   0.9999995,
                                   999999.9999995,
                                   0x1p53,
                                   0x1p64,
                                   1e23};
    for (int exponent = -30; exponent <= 1023; ++exponent) {
        centres.push_back(std::ldexp(1.0, exponent));
    }
    for (const double value : with_neighbours(centres)) {
        EXPECT_EQ(six_decimals(value), reference_six_decimals(value)) << label(value);
    }
}

// ---------------------------------------------------------------------------------------------
// Indexes

TEST(IndexForm, MatchesTheReferenceOnRandomAndExtremeValues) {
    std::mt19937_64 engine(kDefaultSeed);
    std::vector<u64> values = {0, 1, 9, 10, 99, 100, std::numeric_limits<u64>::max()};
    for (int shift = 0; shift < 64; ++shift) {
        values.push_back(u64{1} << shift);
        values.push_back((u64{1} << shift) - 1);
    }
    for (int i = 0; i < 10000; ++i) {
        values.push_back(engine() >> (i % 64));
    }
    for (const u64 value : values) {
        char mine[max_number_length];
        char reference[24];
        const std::size_t length = veltrane::core::write_index(mine, value);
        const auto end = std::to_chars(reference, reference + sizeof reference, value).ptr;
        EXPECT_EQ(std::string(mine, length), std::string(reference, end));
    }
}

}  // namespace
