/*
 * Takes sign, exponent and mantissa apart or puts them together by bit operations, and leaves the
 * scaling to ldexp and frexp. The two functions mirror each other: 1.0 is encoded as mantissa
 * 0x8000000000000000 with exponent 16383, and decoded as 2^63 * 2^-63.
 */
#include "toolkit/tpf0_extended.h"

#include <cmath>
#include <limits>

namespace tk::tpf0 {

namespace {

constexpr int kExponentBias = 16383;
constexpr std::uint16_t kSignBit = 0x8000;
constexpr int kSpecialExponent = 0x7FFF;  // infinities and NaNs
constexpr std::uint64_t kIntegerBit = 0x8000000000000000ull;

}  // namespace

double DecodeExtended(Extended stored)
{
    const bool negative = (stored.signExponent & kSignBit) != 0;
    const int exponent = stored.signExponent & kSpecialExponent;
    double value;
    if (exponent == kSpecialExponent) {
        // The integer bit is masked off first, so an infinity is recognised with or without it;
        // any other mantissa bit makes the value a NaN.
        value = (stored.mantissa & ~kIntegerBit) == 0 ? std::numeric_limits<double>::infinity()
                                                      : std::numeric_limits<double>::quiet_NaN();
    } else if (stored.mantissa == 0) {
        value = 0.0;
    } else {
        // The integer bit is explicit: value = mantissa * 2^(exponent - bias - 63). Denormals
        // (exponent 0) use the smallest exponent, 1 - bias.
        const int effective = (exponent == 0 ? 1 : exponent) - kExponentBias - 63;
        value = std::ldexp(static_cast<double>(stored.mantissa), effective);
    }
    // Negating last carries the sign over to zero and infinity as well.
    return negative ? -value : value;
}

Extended EncodeExtended(double value)
{
    Extended stored;
    int exponent = 0;
    if (std::isnan(value)) {
        stored.mantissa = kIntegerBit | (kIntegerBit >> 1);  // the quiet NaN
        exponent = kSpecialExponent;
    } else if (std::isinf(value)) {
        stored.mantissa = kIntegerBit;
        exponent = kSpecialExponent;
    } else if (value != 0.0) {
        int binary = 0;
        const double fraction = std::frexp(std::fabs(value), &binary);  // in [0.5, 1)
        stored.mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));  // exact: 53 bits
        // frexp's fraction is below 1 but the stored mantissa counts as 1.x, hence the minus 1:
        // 1.0 is 0.5 * 2^1, which gives exponent 0 + 16383.
        exponent = binary - 1 + kExponentBias;
    }
    const std::uint16_t sign = std::signbit(value) ? kSignBit : 0;
    stored.signExponent = static_cast<std::uint16_t>(sign | exponent);
    return stored;
}

}  // namespace tk::tpf0
