// The format's 80-bit extended floating-point value, converted to and from double without
// relying on long double (which is 64 bits wide on some targets). Stored little-endian: 8 bytes
// of mantissa with an explicit integer bit, then 2 bytes of sign and biased exponent.
#pragma once

#include <cstdint>

namespace tk::tpf0 {

struct Extended {
    std::uint64_t mantissa = 0;
    std::uint16_t signExponent = 0;
};

// Exact for every value a double can hold; values beyond a double's range become infinities or
// zeros, and extra mantissa bits are rounded away.
double DecodeExtended(Extended stored);
Extended EncodeExtended(double value);

}  // namespace tk::tpf0
