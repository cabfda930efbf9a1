// The streamed-component format ("TPF0"): a stored component tree, read into plain data
// (tpf0_reader.cpp) and written back (tpf0_writer.cpp). The reader validates everything it reads;
// the component loader (loader.h) turns the resulting tree into live components.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tk::tpf0 {

enum class ValueType : std::uint8_t {
    Null = 0x00,
    List = 0x01,
    Int8 = 0x02,
    Int16 = 0x03,
    Int32 = 0x04,
    Extended = 0x05,
    String = 0x06,
    Ident = 0x07,
    False = 0x08,
    True = 0x09,
    Binary = 0x0A,
    Set = 0x0B,
    LString = 0x0C,
    Nil = 0x0D,
    Collection = 0x0E,
    Single = 0x0F,
    Currency = 0x10,
    Date = 0x11,
    WString = 0x12,
    Int64 = 0x13,
    Utf8String = 0x14,
};

struct Property;

// One stored value. `type` is the type byte as stored; the payload sits in the member that fits:
//   integer  Int8/Int16/Int32/Int64, Currency (raw, scaled by 10000), False/True (0/1)
//   real     Extended, Single, Date
//   text     String, LString, Utf8String, WString (all as UTF-8), Ident (the identifier), Binary
//   names    Set (element names)
//   items    List (the values)
//   collection  Collection (each item is a property list)
struct Value {
    ValueType type = ValueType::Nil;
    std::int64_t integer = 0;
    double real = 0.0;
    std::string text;
    std::vector<std::string> names;
    std::vector<Value> items;
    std::vector<std::vector<Property>> collection;

    bool IsInteger() const;
    bool IsText() const;  // String, LString, Utf8String or WString
    bool IsBoolean() const;  // False/True, or the idents True/False
    bool AsBoolean() const;  // precondition: IsBoolean()
};

struct Property {
    std::string name;  // dotted for nested properties: "Font.Height"
    Value value;
};

// The flags of a component's prefix byte.
inline constexpr std::uint8_t kFlagInherited = 0x1;
inline constexpr std::uint8_t kFlagChildPosition = 0x2;  // an integer value follows the prefix
inline constexpr std::uint8_t kFlagInline = 0x4;

struct ComponentNode {
    std::string className;
    std::string name;
    std::uint8_t flags = 0;        // prefix flags (kFlag...)
    std::int32_t childPos = -1;    // present when flags has kFlagChildPosition
    std::size_t offset = 0;        // where the component starts in the stream (for messages)
    std::vector<Property> properties;
    std::vector<ComponentNode> children;
};

// How deeply components, lists and collections may nest (the root component is level 1). The
// reader rejects anything deeper, so a hostile stream cannot exhaust the stack; the writer refuses
// to produce what the reader would reject.
inline constexpr int kMaxNesting = 32;

// Reads a whole stream ("TPF0" + one root component, nothing after it). Throws EReadError with a
// message naming the problem and its offset for anything damaged: bad signature, truncation,
// unknown value type, over-long length, invalid UTF-8, nesting deeper than a sane limit.
ComponentNode Read(std::span<const std::byte> data);

// Writes a tree as a stream, following the writer's conventions (smallest integer type, UTF-8
// strings as 0x06 up to 255 bytes and 0x14 beyond). Throws EFilerError for what the format
// cannot hold (a name longer than 255 bytes).
std::vector<std::byte> Write(const ComponentNode& root);

}  // namespace tk::tpf0
