// Exact decimal digits of doubles.
//
// A positive double is v = f·2^e with an integer significand f. Every quantity below is an
// integer multiple of a common unit, so each decision is an exact comparison of integers:
//
// - The shortest digits follow free-format digit generation (Steele and White; Burger and
//   Dybvig): v/10^k = R/S lies in [0.1, 1), and M+ and M- are the distances from v to the
//   midpoints towards its neighbouring doubles, in the same unit as R. Each step takes the next
//   digit of R/S and stops as soon as the digits so far (R ≤ M- from below) or the digits with
//   the last one raised (R + M+ ≥ S from above) read back; those are the shortest candidates,
//   and the nearer one wins. A midpoint reads back as v exactly when f is even, since a reader
//   breaks ties toward the even significand; so the comparisons include equality just then.
// - The six-decimal digits are v·10^6 rounded to an integer, ties to even.
#include "core/decimal_digits.hpp"

#include <bit>
#include <cstdint>

namespace veltrane::core {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr int kFractionBits = 52;
constexpr u64 kFractionMask = (u64{1} << kFractionBits) - 1;
constexpr int kSmallestExponent = -1074;  // of the unit in the last place of subnormals
constexpr int kExponentBias = 1075;       // so that v = f·2^(biased − 1075) for normals

// An unsigned integer of up to 1280 bits, least significant limb first; limbs at and above
// used_ are always zero. The digit generation holds nothing above 20·S, and S stays below 2^1077
// when e < 0 and below 4·10^309 < 2^1031 when e ≥ 0; the six decimals reach the largest double
// times 10^6, below 2^1045. So no operation runs past the last limb.
class ExactInteger {
  public:
    static constexpr int capacity = 40;

    explicit ExactInteger(u64 value) noexcept {
        limb_[0] = static_cast<u32>(value);
        limb_[1] = static_cast<u32>(value >> 32);
        used_ = limb_[1] != 0 ? 2 : (limb_[0] != 0 ? 1 : 0);
    }

    bool is_zero() const noexcept { return used_ == 0; }

    int bit_width() const noexcept {
        return used_ == 0 ? 0
                          : (32 * (used_ - 1)) + static_cast<int>(std::bit_width(limb_[used_ - 1]));
    }

    bool bit(int index) const noexcept { return ((limb(index / 32) >> (index % 32)) & 1U) != 0; }

    bool any_bit_below(int index) const noexcept {
        const int whole = index / 32;
        for (int i = 0; i < whole && i < used_; ++i) {
            if (limb_[i] != 0) {
                return true;
            }
        }
        const int rest = index % 32;
        return rest != 0 && (limb(whole) & ((u32{1} << rest) - 1)) != 0;
    }

    void shift_left(int bits) noexcept {
        if (used_ == 0) {
            return;
        }
        const int whole = bits / 32;
        const int rest = bits % 32;
        if (rest == 0) {
            for (int i = used_ - 1; i >= 0; --i) {
                limb_[i + whole] = limb_[i];
            }
        } else {
            limb_[used_ + whole] = limb_[used_ - 1] >> (32 - rest);
            for (int i = used_ - 1; i > 0; --i) {
                limb_[i + whole] = (limb_[i] << rest) | (limb_[i - 1] >> (32 - rest));
            }
            limb_[whole] = limb_[0] << rest;
        }
        for (int i = 0; i < whole; ++i) {
            limb_[i] = 0;
        }
        used_ += whole + 1;
        trim();
    }

    void shift_right(int bits) noexcept {
        const int whole = bits / 32;
        const int rest = bits % 32;
        if (whole >= used_) {
            clear_from(0);
            return;
        }
        for (int i = 0; i + whole < used_; ++i) {
            const u32 high = rest == 0 ? 0 : limb(i + whole + 1) << (32 - rest);
            limb_[i] = (limb_[i + whole] >> rest) | high;
        }
        clear_from(used_ - whole);
    }

    void multiply(u32 factor) noexcept {
        u64 carry = 0;
        for (int i = 0; i < used_; ++i) {
            const u64 product = (static_cast<u64>(limb_[i]) * factor) + carry;
            limb_[i] = static_cast<u32>(product);
            carry = product >> 32;
        }
        if (carry != 0) {
            limb_[used_++] = static_cast<u32>(carry);
        }
        trim();
    }

    void multiply(u64 factor) noexcept {
        ExactInteger high = *this;
        high.multiply(static_cast<u32>(factor >> 32));
        high.shift_left(32);
        multiply(static_cast<u32>(factor));
        add(high);
    }

    // 10^n = 5^n·2^n: thirteen factors of five fit one limb.
    void multiply_by_power_of_ten(int exponent) noexcept {
        constexpr u32 kFiveToThe13 = 1220703125;
        int fives = exponent;
        for (; fives >= 13; fives -= 13) {
            multiply(kFiveToThe13);
        }
        u32 factor = 1;
        for (; fives > 0; --fives) {
            factor *= 5;
        }
        multiply(factor);
        shift_left(exponent);
    }

    void add(const ExactInteger& other) noexcept {
        const int length = used_ > other.used_ ? used_ : other.used_;
        u64 carry = 0;
        for (int i = 0; i < length; ++i) {
            const u64 sum = static_cast<u64>(limb_[i]) + other.limb_[i] + carry;
            limb_[i] = static_cast<u32>(sum);
            carry = sum >> 32;
        }
        used_ = length;
        if (carry != 0) {
            limb_[used_++] = static_cast<u32>(carry);
        }
    }

    // Replaces the value by value − count·other; count·other must not exceed the value.
    void subtract(const ExactInteger& other, u32 count) noexcept {
        u64 carry = 0;
        u64 borrow = 0;
        for (int i = 0; i < used_; ++i) {
            const u64 product = (static_cast<u64>(other.limb_[i]) * count) + carry;
            carry = product >> 32;
            const u64 taken = (product & 0xffffffffU) + borrow;
            const u64 current = limb_[i];
            limb_[i] = static_cast<u32>(current - taken);
            borrow = current < taken ? 1 : 0;
        }
        trim();
    }

    // For a value below 10·divisor: returns the quotient digit and keeps the remainder. The
    // estimate from the divisor's leading 32 bits is never too large and at most one too small.
    u32 reduce_by(const ExactInteger& divisor) noexcept {
        const int shift = divisor.bit_width() > 32 ? divisor.bit_width() - 32 : 0;
        u32 quotient = static_cast<u32>(leading(shift) / (divisor.leading(shift) + 1));
        if (quotient != 0) {
            subtract(divisor, quotient);
        }
        while (compare(*this, divisor) >= 0) {
            subtract(divisor, 1);
            ++quotient;
        }
        return quotient;
    }

    // Replaces the value by its quotient by `divisor` and returns the remainder.
    u32 divide(u32 divisor) noexcept {
        u64 remainder = 0;
        for (int i = used_ - 1; i >= 0; --i) {
            const u64 current = (remainder << 32) | limb_[i];
            limb_[i] = static_cast<u32>(current / divisor);
            remainder = current % divisor;
        }
        trim();
        return static_cast<u32>(remainder);
    }

    friend int compare(const ExactInteger& a, const ExactInteger& b) noexcept {
        if (a.used_ != b.used_) {
            return a.used_ < b.used_ ? -1 : 1;
        }
        for (int i = a.used_ - 1; i >= 0; --i) {
            if (a.limb_[i] != b.limb_[i]) {
                return a.limb_[i] < b.limb_[i] ? -1 : 1;
            }
        }
        return 0;
    }

  private:
    u32 limb(int index) const noexcept { return index < used_ ? limb_[index] : 0; }

    // The value shifted right by `shift` bits, cut to 64 bits.
    u64 leading(int shift) const noexcept {
        const int whole = shift / 32;
        const int rest = shift % 32;
        const u64 low = limb(whole) | (static_cast<u64>(limb(whole + 1)) << 32);
        if (rest == 0) {
            return low;
        }
        return (low >> rest) | (static_cast<u64>(limb(whole + 2)) << (64 - rest));
    }

    void clear_from(int first) noexcept {
        for (int i = first; i < used_; ++i) {
            limb_[i] = 0;
        }
        used_ = first;
        trim();
    }

    void trim() noexcept {
        while (used_ > 0 && limb_[used_ - 1] == 0) {
            --used_;
        }
    }

    u32 limb_[capacity] = {};
    int used_ = 0;
};

struct BinaryValue {
    u64 significand;
    int exponent;
    bool narrower_below;  // the first double of a binade above the subnormals
};

BinaryValue decompose(double magnitude) noexcept {
    const u64 bits = std::bit_cast<u64>(magnitude);
    const int biased = static_cast<int>(bits >> kFractionBits);
    const u64 fraction = bits & kFractionMask;
    if (biased == 0) {
        return {fraction, kSmallestExponent, false};
    }
    // Below a power of two the doubles lie twice as close as above it, except where the
    // subnormals continue the spacing of the smallest normals.
    return {fraction | (u64{1} << kFractionBits), biased - kExponentBias,
            fraction == 0 && biased > 1};
}

// Adds one to the last of `count` digits, carrying through nines; trailing zeros are dropped.
void raise_last_digit(DecimalDigits& result, int count) noexcept {
    int at = count - 1;
    while (at >= 0 && result.digits[at] == '9') {
        --at;
    }
    if (at < 0) {
        result.digits[0] = '1';
        result.count = 1;
        ++result.exponent;
        return;
    }
    ++result.digits[at];
    result.count = at + 1;
}

}  // namespace

DecimalDigits shortest_digits(double magnitude) noexcept {
    const BinaryValue value = decompose(magnitude);
    const bool midpoints_read_back = value.significand % 2 == 0;

    // v = R/S; the midpoints lie M+ above and M- below, in units of 1/S. The two are equal but
    // at the first double of a binade, where M+ = 2·M-.
    const int unit_bits = value.narrower_below ? 2 : 1;
    // 2^p ≤ v < 2^(p+1); floor(p·log10 2) + 1 is k or one less, and the rounded logarithm may
    // put it one above for negative p. Exact comparisons below settle 0.1 ≤ R/S < 1.
    const int binary_position =
        value.exponent + static_cast<int>(std::bit_width(value.significand)) - 1;
    int decimal_exponent = ((binary_position * 78913) >> 18) + 1;

    ExactInteger scale(1);
    ExactInteger below(1);
    if (value.exponent >= 0) {
        below.shift_left(value.exponent);
        scale.shift_left(unit_bits);
    } else {
        scale.shift_left(unit_bits - value.exponent);
    }
    if (decimal_exponent >= 0) {
        scale.multiply_by_power_of_ten(decimal_exponent);
    } else {
        below.multiply_by_power_of_ten(-decimal_exponent);
    }
    // v is f·2^e, so R = f·2^unit_bits·M- in every case.
    ExactInteger remainder = below;
    remainder.multiply(value.significand);
    remainder.shift_left(unit_bits);
    ExactInteger above = below;
    if (value.narrower_below) {
        above.shift_left(1);
    }
    while (compare(remainder, scale) >= 0) {
        scale.multiply(10U);
        ++decimal_exponent;
    }
    for (;;) {
        ExactInteger tenfold = remainder;
        tenfold.multiply(10U);
        if (compare(tenfold, scale) >= 0) {
            break;
        }
        remainder = tenfold;
        above.multiply(10U);
        below.multiply(10U);
        --decimal_exponent;
    }

    DecimalDigits result{};
    result.exponent = decimal_exponent;
    for (int count = 1;; ++count) {
        remainder.multiply(10U);
        below.multiply(10U);
        if (value.narrower_below) {
            above.multiply(10U);
        }
        const ExactInteger& high_margin = value.narrower_below ? above : below;
        const u32 digit = remainder.reduce_by(scale);
        result.digits[count - 1] = static_cast<char>('0' + digit);
        result.count = count;

        const int from_below = compare(remainder, below);
        const bool truncated_reads_back = midpoints_read_back ? from_below <= 0 : from_below < 0;
        ExactInteger reach = remainder;
        reach.add(high_margin);
        const int from_above = compare(reach, scale);
        const bool raised_reads_back = midpoints_read_back ? from_above >= 0 : from_above > 0;
        // Seventeen digits are always within half a spacing of v, so the last round decides.
        if (!truncated_reads_back && !raised_reads_back && count < max_shortest_digits) {
            continue;
        }
        bool raise = raised_reads_back;
        if (truncated_reads_back == raised_reads_back) {
            // Both read back: the nearer one, and on an exact tie the even last digit.
            ExactInteger twice = remainder;
            twice.shift_left(1);
            const int side = compare(twice, scale);
            raise = side > 0 || (side == 0 && digit % 2 == 1);
        }
        if (raise) {
            raise_last_digit(result, count);
        }
        return result;
    }
}

std::size_t six_decimal_digits(char* out, double magnitude) noexcept {
    constexpr std::size_t kMinimumDigits = 7;
    const BinaryValue value = decompose(magnitude);
    ExactInteger scaled(value.significand);
    scaled.multiply(1000000U);
    if (value.exponent >= 0) {
        scaled.shift_left(value.exponent);
    } else {
        const int dropped = -value.exponent;
        const bool half = scaled.bit(dropped - 1);
        const bool above_half = scaled.any_bit_below(dropped - 1);
        scaled.shift_right(dropped);
        if (half && (above_half || scaled.bit(0))) {
            scaled.add(ExactInteger(1));
        }
    }

    // Nine digits at a time from the low end, then the leading zeros beyond the minimum go.
    char reversed[max_six_decimal_digits + 9];
    std::size_t length = 0;
    while (!scaled.is_zero()) {
        u32 chunk = scaled.divide(1000000000);
        for (int i = 0; i < 9; ++i) {
            reversed[length++] = static_cast<char>('0' + (chunk % 10));
            chunk /= 10;
        }
    }
    while (length > kMinimumDigits && reversed[length - 1] == '0') {
        --length;
    }
    while (length < kMinimumDigits) {
        reversed[length++] = '0';
    }
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = reversed[length - 1 - i];
    }
    return length;
}

}  // namespace veltrane::core
