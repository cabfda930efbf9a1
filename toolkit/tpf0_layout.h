// The byte layout the stream's reader and writer share (all integers little-endian):
//
//   stream     := "TPF0" component
//   component  := [prefix] short(class) short(name) property* 0x00 component* 0x00
//   prefix     := 0xF0|flags [integer value: child position, present when flags has 0x2]
//   property   := short(name) value
//   value      := type byte, then its data (see ValueType)
//   list       := 0x01 value* 0x00
//   set        := 0x0B short(element)* 0x00
//   collection := 0x0E item* 0x00
//   item       := [integer value: order] 0x01 property* 0x00
//
// A collection item starts with the list marker 0x01, optionally preceded by an integer value
// (int8/int16/int32) giving its order. The reader accepts and drops the order; the writer never
// writes one. The marker keeps an item unambiguous: its first byte is 0x00 (end of the
// collection), 0x01 (item) or 0x02..0x04 (order, then 0x01).
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/tpf0.h"

namespace tk::tpf0::layout {

inline constexpr char kSignature[] = {'T', 'P', 'F', '0'};

// A first byte with this high nibble is a prefix, not the length of a class name.
inline constexpr std::uint8_t kPrefixMask = 0xF0;
inline constexpr std::uint8_t kKnownFlags = kFlagInherited | kFlagChildPosition | kFlagInline;

// The 0x00 that ends a property list, a child list, a list, a set or a collection.
inline constexpr std::uint8_t kEnd = static_cast<std::uint8_t>(ValueType::Null);
// What starts a collection item.
inline constexpr std::uint8_t kItemMarker = static_cast<std::uint8_t>(ValueType::List);

inline constexpr std::size_t kMaxShortString = 255;

// Numbers in messages.
inline std::string Decimal(std::uint64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

inline std::string Hex(unsigned value, int digits = 2)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text.push_back(hexDigits[(value >> shift) & 0xF]);
    return text;
}

}  // namespace tk::tpf0::layout
