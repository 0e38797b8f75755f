#include "decimal_number.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace veltrane::trajectory {
namespace {

// Significant digits kept. A decimal with more is read as its first ones followed by a 1 one
// place further on, which sits strictly between the same two doubles' midpoints: no midpoint
// has more than 767 significant digits, so none lies strictly inside the span the dropped digits
// can cover.
constexpr std::size_t kept_digits = 800;

// A non-negative whole number in 32-bit limbs, least significant first, large enough for every
// comparison below (a decimal of 801 digits shifted by the 1077 bits below the smallest double's
// midpoint, about 3750 bits).
class Whole {
  public:
    static constexpr std::size_t capacity = 160;

    bool multiply(std::uint32_t factor) noexcept {
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < size_; ++i) {
            const std::uint64_t product = static_cast<std::uint64_t>(limbs_[i]) * factor + carry;
            limbs_[i] = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        return carry == 0 || push(static_cast<std::uint32_t>(carry));
    }
    bool add(std::uint32_t term) noexcept {
        std::uint64_t carry = term;
        for (std::size_t i = 0; i < size_ && carry != 0; ++i) {
            const std::uint64_t sum = static_cast<std::uint64_t>(limbs_[i]) + carry;
            limbs_[i] = static_cast<std::uint32_t>(sum);
            carry = sum >> 32;
        }
        return carry == 0 || push(static_cast<std::uint32_t>(carry));
    }
    bool multiply_by_power_of_ten(std::int64_t power) noexcept {
        constexpr std::uint32_t powers[] = {1,      10,      100,      1000,      10000,
                                            100000, 1000000, 10000000, 100000000, 1000000000};
        bool fits = true;
        for (; power >= 9 && fits; power -= 9) {
            fits = multiply(powers[9]);
        }
        return fits && multiply(powers[power]);
    }
    bool shift_left(std::int64_t bits) noexcept {
        if (size_ == 0) {
            return true;
        }
        const auto limbs = static_cast<std::size_t>(bits / 32);
        const auto rest = static_cast<unsigned>(bits % 32);
        if (size_ + limbs + 1 > capacity) {
            return false;
        }
        std::uint32_t top = 0;
        if (rest != 0) {
            top = limbs_[size_ - 1] >> (32 - rest);
            for (std::size_t i = size_ - 1; i > 0; --i) {
                limbs_[i] = (limbs_[i] << rest) | (limbs_[i - 1] >> (32 - rest));
            }
            limbs_[0] <<= rest;
        }
        for (std::size_t i = size_; i > 0; --i) {
            limbs_[i - 1 + limbs] = limbs_[i - 1];
        }
        for (std::size_t i = 0; i < limbs; ++i) {
            limbs_[i] = 0;
        }
        size_ += limbs;
        return top == 0 || push(top);
    }

    friend int compare(const Whole& a, const Whole& b) noexcept {
        if (a.size_ != b.size_) {
            return a.size_ < b.size_ ? -1 : 1;
        }
        for (std::size_t i = a.size_; i > 0; --i) {
            if (a.limbs_[i - 1] != b.limbs_[i - 1]) {
                return a.limbs_[i - 1] < b.limbs_[i - 1] ? -1 : 1;
            }
        }
        return 0;
    }

  private:
    bool push(std::uint32_t limb) noexcept {
        if (size_ == capacity) {
            return false;
        }
        limbs_[size_++] = limb;
        return true;
    }

    std::uint32_t limbs_[capacity] = {};
    std::size_t size_ = 0;
};

struct Decimal {
    std::uint8_t digits[kept_digits + 1] = {};  // significant digits, the first not 0
    std::size_t count = 0;
    std::int64_t exponent = 0;  // the value is digits × 10^exponent
};

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The decimal written in `text` (its sign apart); false where the text is no number.
bool parse(std::string_view text, Decimal& decimal, bool& negative) noexcept {
    std::size_t at = 0;
    negative = at < text.size() && text[at] == '-';
    at += negative ? 1 : 0;
    bool seen_digit = false;
    bool dropped_non_zero = false;
    const auto take = [&](char c, bool after_point) {
        seen_digit = true;
        if (decimal.count == 0 && c == '0') {
            decimal.exponent -= after_point ? 1 : 0;
        } else if (decimal.count < kept_digits) {
            decimal.digits[decimal.count++] = static_cast<std::uint8_t>(c - '0');
            decimal.exponent -= after_point ? 1 : 0;
        } else {
            decimal.exponent += after_point ? 0 : 1;
            dropped_non_zero = dropped_non_zero || c != '0';
        }
    };
    for (; at < text.size() && is_digit(text[at]); ++at) {
        take(text[at], false);
    }
    if (at < text.size() && text[at] == '.') {
        for (++at; at < text.size() && is_digit(text[at]); ++at) {
            take(text[at], true);
        }
    }
    if (!seen_digit) {
        return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        const bool below = at < text.size() && text[at] == '-';
        at += at < text.size() && (text[at] == '-' || text[at] == '+') ? 1 : 0;
        if (at == text.size() || !is_digit(text[at])) {
            return false;
        }
        std::int64_t power = 0;
        for (; at < text.size() && is_digit(text[at]); ++at) {
            power = power < 100000000 ? power * 10 + (text[at] - '0') : power;
        }
        decimal.exponent += below ? -power : power;
    }
    if (at != text.size()) {
        return false;
    }
    if (dropped_non_zero) {
        decimal.digits[decimal.count++] = 1;
        decimal.exponent -= 1;
    }
    while (decimal.count > 0 && decimal.digits[decimal.count - 1] == 0) {
        --decimal.count;
        ++decimal.exponent;
    }
    return true;
}

// Compares the decimal with numerator × 2^power.
bool compare_with(const Whole& digits, std::int64_t exponent, std::uint64_t numerator,
                  std::int64_t power, int& order) noexcept {
    Whole left = digits;
    Whole right;
    bool fits = right.add(static_cast<std::uint32_t>(numerator >> 32)) && right.shift_left(32) &&
                right.add(static_cast<std::uint32_t>(numerator));
    fits = fits && (exponent >= 0 ? left.multiply_by_power_of_ten(exponent)
                                  : right.multiply_by_power_of_ten(-exponent));
    fits = fits && (power >= 0 ? right.shift_left(power) : left.shift_left(-power));
    order = compare(left, right);
    return fits;
}

// c = m × 2^q with m whole and q at least that of the subnormals.
void split(double c, std::uint64_t& m, std::int64_t& q) noexcept {
    int exponent = 0;
    std::frexp(c, &exponent);
    q = exponent - 53 < -1074 ? -1074 : exponent - 53;
    m = static_cast<std::uint64_t>(std::ldexp(c, static_cast<int>(-q)));
}

}  // namespace

bool read_decimal(std::string_view text, double& value) noexcept {
    Decimal decimal;
    bool negative = false;
    if (!parse(text, decimal, negative)) {
        return false;
    }
    if (decimal.count == 0) {
        value = negative ? -0.0 : 0.0;
        return true;
    }
    // The leading digit's place: the decimal lies in [10^lead, 10^(lead + 1)).
    const std::int64_t lead = static_cast<std::int64_t>(decimal.count) + decimal.exponent - 1;
    if (lead > 308 || lead < -325) {
        return false;
    }
    // Few digits and a small power of ten: one division or product of exact doubles, which is
    // correctly rounded by itself.
    constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::uint64_t leading = 0;
    const std::size_t taken = decimal.count < 19 ? decimal.count : 19;
    for (std::size_t i = 0; i < taken; ++i) {
        leading = leading * 10 + decimal.digits[i];
    }
    if (decimal.count <= 15 && decimal.exponent >= -22 && decimal.exponent <= 22) {
        const double whole = static_cast<double>(leading);
        const double power =
            exact_powers[decimal.exponent < 0 ? -decimal.exponent : decimal.exponent];
        const double read = decimal.exponent < 0 ? whole / power : whole * power;
        value = negative ? -read : read;
        return true;
    }
    // Otherwise a first guess within a few units in the last place, then moved by exact
    // comparisons with the midpoints next to it until the decimal lies between them. The guess
    // is the leading digits scaled by exact powers of ten, at most 10^22 a step, each step
    // correctly rounded: no wider type (under valgrind long double is a double) and no pow,
    // whose accuracy is the platform's, and no step leaves the doubles' range before the last.
    std::int64_t power = decimal.exponent + static_cast<std::int64_t>(decimal.count - taken);
    double c = static_cast<double>(leading);
    while (power != 0) {
        const std::int64_t step = power > 22 ? 22 : (power < -22 ? -22 : power);
        c = step > 0 ? c * exact_powers[step] : c / exact_powers[-step];
        power -= step;
    }
    if (!(c <= 1.7976931348623157e308)) {
        c = 1.7976931348623157e308;
    }
    if (c == 0.0) {
        c = 5e-324;
    }
    Whole digits;
    for (std::size_t i = 0; i < decimal.count; ++i) {
        if (!digits.multiply(10) || !digits.add(decimal.digits[i])) {
            return false;
        }
    }
    for (int round = 0; round < 256; ++round) {
        std::uint64_t m = 0;
        std::int64_t q = 0;
        split(c, m, q);
        int order = 0;
        if (!compare_with(digits, decimal.exponent, 2 * m + 1, q - 1, order)) {
            return false;
        }
        if (order > 0 || (order == 0 && (m & 1) != 0)) {
            c = std::nextafter(c, HUGE_VAL);
            if (std::isinf(c)) {
                return false;
            }
            continue;
        }
        const bool narrower_below = m == (std::uint64_t{1} << 52) && q > -1074;
        if (!compare_with(digits, decimal.exponent, narrower_below ? 4 * m - 1 : 2 * m - 1,
                          narrower_below ? q - 2 : q - 1, order)) {
            return false;
        }
        if (order < 0 || (order == 0 && (m & 1) != 0)) {
            c = std::nextafter(c, 0.0);
            if (c == 0.0) {
                return false;
            }
            continue;
        }
        value = negative ? -c : c;
        return true;
    }
    return false;
}

}  // namespace veltrane::trajectory
