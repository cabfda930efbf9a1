// A component tree as readable text, one property per line, so that trees can be compared as
// strings and a failing comparison shows where they differ. Offsets are left out: trees built in
// memory and trees read from a stream compare equal when their content is equal.
#pragma once

#include "toolkit/tpf0.h"

#include <cstdio>
#include <string>

namespace tpf0_dump {

// Gives two uppercase digits a byte with no separators, so the three bytes 00, FF and 00 become
// "00FF00".
inline std::string Hex(const std::string& bytes)
{
    std::string out;
    // Two digits and the terminating zero need three characters.
    char buffer[4];
    for (const char c : bytes) {
        // A plain char may be signed. Without the cast, byte 0xFF would be passed as -1 and
        // formatted as FFFFFFFF.
        std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned char>(c));
        out += buffer;
    }
    return out;
}

// Declared ahead because Properties, defined next, calls it before its body appears.
inline std::string Value(const tk::tpf0::Value& value);

inline std::string Properties(const std::vector<tk::tpf0::Property>& properties,
                              const std::string& indent)
{
    std::string out;
    for (const tk::tpf0::Property& property : properties)
        out += indent + property.name + " = " + Value(property.value) + "\n";
    return out;
}

// The stored type is the first word, so the same number held as int8 and as int16 gives different
// text. Lists and collections call this function again for what they contain.
inline std::string Value(const tk::tpf0::Value& value)
{
    using tk::tpf0::ValueType;
    char buffer[64];
    switch (value.type) {
    case ValueType::Null: return "null";
    case ValueType::List: {
        std::string out = "list (";
        for (std::size_t i = 0; i < value.items.size(); ++i)
            out += (i ? ", " : "") + Value(value.items[i]);
        return out + ")";
    }
    case ValueType::Int8: return "int8 " + std::to_string(value.integer);
    case ValueType::Int16: return "int16 " + std::to_string(value.integer);
    case ValueType::Int32: return "int32 " + std::to_string(value.integer);
    case ValueType::Int64: return "int64 " + std::to_string(value.integer);
    case ValueType::Currency: return "currency " + std::to_string(value.integer);
    case ValueType::Extended:
    case ValueType::Single:
    case ValueType::Date:
        // Seventeen significant digits tell any two different doubles apart. The price is a longer
        // form for some values: 0.1 prints as 0.10000000000000001.
        std::snprintf(buffer, sizeof buffer, "%.17g", value.real);
        return std::string(value.type == ValueType::Extended ? "extended "
                           : value.type == ValueType::Single ? "single "
                                                             : "date ") +
               buffer;
    case ValueType::String: return "string '" + value.text + "'";
    case ValueType::LString: return "lstring '" + value.text + "'";
    case ValueType::Utf8String: return "utf8 '" + value.text + "'";
    case ValueType::WString: return "wstring '" + value.text + "'";
    case ValueType::Ident: return "ident " + value.text;
    case ValueType::False: return "false " + std::to_string(value.integer);
    case ValueType::True: return "true " + std::to_string(value.integer);
    case ValueType::Nil: return "nil";
    // Binary data may hold zero bytes or bytes that are not text, so it is shown in hexadecimal.
    case ValueType::Binary: return "binary {" + Hex(value.text) + "}";
    case ValueType::Set: {
        std::string out = "set [";
        for (std::size_t i = 0; i < value.names.size(); ++i)
            out += (i ? ", " : "") + value.names[i];
        return out + "]";
    }
    case ValueType::Collection: {
        std::string out = "collection <";
        for (const auto& item : value.collection) {
            out += " item {";
            for (std::size_t i = 0; i < item.size(); ++i)
                out += (i ? "; " : " ") + item[i].name + " = " + Value(item[i].value);
            out += " }";
        }
        return out + " >";
    }
    }
    // Reached for a type that has no case above. The number is decimal, so type 0x15 prints as
    // "type 21".
    return "type " + std::to_string(static_cast<int>(value.type));
}

// Prints the node's heading, then its properties, then its children in stored order, with both
// going two spaces deeper than the heading.
inline std::string Tree(const tk::tpf0::ComponentNode& node, const std::string& indent = "")
{
    std::string out = indent + node.name + ": " + node.className;
    // Zero flags are left out, so a component without a prefix prints only its name and class.
    if (node.flags != 0) out += " flags " + std::to_string(node.flags);
    // The position is shown only when bit 0x2 is set. Flags 3 with position 256 gives " flags 3
    // [256]", while flags 4 shows no position at all.
    if ((node.flags & 0x2) != 0) out += " [" + std::to_string(node.childPos) + "]";
    out += "\n" + Properties(node.properties, indent + "  ");
    for (const tk::tpf0::ComponentNode& child : node.children) out += Tree(child, indent + "  ");
    return out;
}

}  // namespace tpf0_dump
