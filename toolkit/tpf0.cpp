// Reader and writer of the streamed-component format. Layout (all integers little-endian):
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
//
// The reader never trusts a length: every read checks the bytes left first, and nothing is
// reserved from a stored count. Every failure is an EReadError naming the problem, its offset and
// where in the tree it happened.
#include "toolkit/tpf0.h"

#include "toolkit/sysutils.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace tk::tpf0 {

namespace {

constexpr std::uint8_t kPrefixMask = 0xF0;
constexpr std::uint8_t kKnownFlags = 0x07;
constexpr std::uint8_t kFlagChildPos = 0x02;

std::string Dec(std::uint64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string Hex(unsigned value, int digits = 2)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text.push_back(hexDigits[(value >> shift) & 0xF]);
    return text;
}

// What a value of each type is called in messages.
std::string_view TypeName(std::uint8_t type)
{
    static constexpr std::string_view names[] = {
        "null", "list", "int8 value", "int16 value", "int32 value", "extended value",
        "string value", "identifier", "false value", "true value", "binary value", "set",
        "long string value", "nil value", "collection", "single value", "currency value",
        "date value", "wide string value", "int64 value", "UTF-8 string value"};
    return type < std::size(names) ? names[type] : std::string_view("value");
}

// ---- 80-bit extended <-> double, without long double --------------------------------------

double DecodeExtended(std::uint64_t mantissa, std::uint16_t signExponent)
{
    const bool negative = (signExponent & 0x8000) != 0;
    const int exponent = signExponent & 0x7FFF;
    double value;
    if (exponent == 0x7FFF) {
        value = (mantissa & 0x7FFFFFFFFFFFFFFFull) == 0 ? std::numeric_limits<double>::infinity()
                                                        : std::numeric_limits<double>::quiet_NaN();
    } else if (mantissa == 0) {
        value = 0.0;
    } else {
        // The integer bit is explicit: value = mantissa * 2^(exponent - bias - 63). Denormals
        // (exponent 0) use the smallest exponent, 1 - bias.
        const int effective = (exponent == 0 ? 1 : exponent) - 16383 - 63;
        value = std::ldexp(static_cast<double>(mantissa), effective);
    }
    return negative ? -value : value;
}

void EncodeExtended(double value, std::uint64_t& mantissa, std::uint16_t& signExponent)
{
    const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    int exponent = 0;
    if (std::isnan(value)) {
        mantissa = 0xC000000000000000ull;
        exponent = 0x7FFF;
    } else if (std::isinf(value)) {
        mantissa = 0x8000000000000000ull;
        exponent = 0x7FFF;
    } else if (value == 0.0) {
        mantissa = 0;
    } else {
        int binary = 0;
        const double fraction = std::frexp(std::fabs(value), &binary);  // in [0.5, 1)
        mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));  // exact: 53 bits
        exponent = binary - 1 + 16383;
    }
    signExponent = static_cast<std::uint16_t>(sign | exponent);
}

// ---- reader --------------------------------------------------------------------------------

class Reader {
public:
    explicit Reader(std::span<const std::byte> data) : data_(data) {}

    ComponentNode ReadStream()
    {
        static constexpr char signature[] = {'T', 'P', 'F', '0'};
        for (std::size_t i = 0; i < sizeof signature; ++i) {
            if (i >= data_.size() || static_cast<char>(data_[i]) != signature[i])
                Fail("Invalid stream format: bad signature (expected \"TPF0\")", 0);
        }
        pos_ = sizeof signature;
        ComponentNode root = ReadComponent();
        if (pos_ != data_.size()) {
            const std::size_t extra = data_.size() - pos_;
            Fail("Invalid stream format: trailing data after the root component (" + Dec(extra) +
                     (extra == 1 ? " byte)" : " bytes)"),
                 pos_);
        }
        return root;
    }

private:
    // Where in the tree the reader is, for messages.
    struct Location {
        std::string component;  // name (or class) of the current component; empty before it
        std::size_t componentOffset = 0;
        std::string parent;  // the component this one is a child of, empty for the root
        std::string property;  // current property, empty between properties
    };

    std::span<const std::byte> data_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    Location where_;

    std::string Context(std::string_view reading) const
    {
        if (where_.component.empty() && where_.componentOffset == 0) {
            // Outside the root component: the offset says it all.
            return reading.empty() ? std::string() : " (" + std::string(reading) + ")";
        }
        std::string place;
        if (!where_.property.empty()) {
            place = "property \"" + where_.property + "\" of " + ComponentLabel();
        } else {
            place = "component " + ComponentLabel();
        }
        if (reading.empty()) return " (" + place + ")";
        return " (" + std::string(reading) + ", " + place + ")";
    }

    std::string ComponentLabel() const
    {
        if (!where_.component.empty()) return where_.component;
        std::string label = "at offset " + Dec(where_.componentOffset);
        if (!where_.parent.empty()) label += " in " + where_.parent;
        return label;
    }

    [[noreturn]] void Fail(const std::string& problem, std::size_t offset,
                           std::string_view reading = {}) const
    {
        throw EReadError(problem + " at offset " + Dec(offset) + Context(reading));
    }

    std::size_t Remaining() const { return data_.size() - pos_; }

    void Need(std::size_t count, std::string_view reading) const
    {
        if (Remaining() < count) {
            Fail("Invalid stream format: unexpected end of data", pos_,
                 std::string(reading) + ": " + Dec(count) + " bytes needed, " + Dec(Remaining()) +
                     " left");
        }
    }

    std::uint8_t Peek(std::string_view reading) const
    {
        Need(1, reading);
        return static_cast<std::uint8_t>(data_[pos_]);
    }

    std::uint8_t Byte(std::string_view reading)
    {
        const std::uint8_t value = Peek(reading);
        ++pos_;
        return value;
    }

    std::uint64_t Unsigned(std::size_t size, std::string_view reading)
    {
        Need(size, reading);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
        pos_ += size;
        return value;
    }

    // `count` bytes of text, checked to be UTF-8. The count has been checked by the caller.
    std::string Utf8(std::size_t count, std::string_view reading)
    {
        std::string text(reinterpret_cast<const char*>(data_.data() + pos_), count);
        const std::size_t bad = FindInvalidUtf8(text);
        if (bad != std::string::npos) Fail("Invalid UTF-8", pos_ + bad, reading);
        pos_ += count;
        return text;
    }

    std::string ShortString(std::string_view reading)
    {
        const std::size_t count = Byte(reading);
        Need(count, reading);
        return Utf8(count, reading);
    }

    // A 4-byte length, checked against the bytes left (each counted unit taking `unit` bytes).
    std::size_t Length(std::size_t unit, std::string_view reading)
    {
        const std::size_t at = pos_;
        const std::uint64_t count = Unsigned(4, reading);
        if (count * unit > Remaining()) {
            Fail("Invalid stream format: length " + Dec(count) + " exceeds the " +
                     Dec(Remaining()) + " bytes left",
                 at, reading);
        }
        return static_cast<std::size_t>(count);
    }

    void Enter(std::string_view what)
    {
        if (++depth_ > kMaxNesting) {
            Fail("Invalid stream format: " + std::string(what) + " nested deeper than " +
                     Dec(kMaxNesting) + " levels",
                 pos_);
        }
    }

    void Leave() { --depth_; }

    ComponentNode ReadComponent()
    {
        const Location outer = where_;
        where_ = Location{{}, pos_, outer.component, {}};
        Enter("component");
        ComponentNode node;
        node.offset = pos_;
        const std::uint8_t first = Peek("class name");
        if ((first & kPrefixMask) == kPrefixMask) {
            ++pos_;
            node.flags = first & 0x0F;
            if ((node.flags & ~kKnownFlags) != 0)
                Fail("Invalid stream format: unknown component prefix " + Hex(first), pos_ - 1);
            if ((node.flags & kFlagChildPos) != 0) node.childPos = ChildPosition();
        }
        const std::size_t classAt = pos_;
        node.className = ShortString("class name");
        if (node.className.empty()) Fail("Invalid stream format: empty class name", classAt);
        where_.component = node.className;
        node.name = ShortString("component name");
        if (!node.name.empty()) where_.component = node.name;
        node.properties = ReadProperties();
        while (Peek("child component") != 0x00) node.children.push_back(ReadComponent());
        ++pos_;
        Leave();
        where_ = outer;
        return node;
    }

    std::int32_t ChildPosition()
    {
        const std::size_t at = pos_;
        const std::uint8_t type = Byte("child position");
        switch (type) {
        case 0x02: return static_cast<std::int8_t>(Unsigned(1, "child position"));
        case 0x03: return static_cast<std::int16_t>(Unsigned(2, "child position"));
        case 0x04: return static_cast<std::int32_t>(Unsigned(4, "child position"));
        default:
            Fail("Invalid stream format: child position of type " + Hex(type) +
                     " is not an integer",
                 at);
        }
    }

    // Properties until the 0x00 that ends the list (consumed).
    std::vector<Property> ReadProperties(const std::string& namePrefix = {})
    {
        std::vector<Property> properties;
        const std::string outer = where_.property;
        while (Peek("property name") != 0x00) {
            Property property;
            property.name = ShortString("property name");
            where_.property = namePrefix + property.name;
            property.value = ReadValue();
            properties.push_back(std::move(property));
            where_.property = outer;
        }
        ++pos_;
        return properties;
    }

    Value ReadValue()
    {
        const std::size_t at = pos_;
        const std::uint8_t type = Byte("value type");
        const std::string_view reading = TypeName(type);
        Value value;
        value.type = static_cast<ValueType>(type);
        switch (value.type) {
        case ValueType::Null:
            Fail("Unexpected null value 0x00", at);
        case ValueType::List:
            Enter("list");
            while (Peek(reading) != 0x00) value.items.push_back(ReadValue());
            ++pos_;
            Leave();
            break;
        case ValueType::Int8:
            // The stored byte is signed: its sign extension is the point.
            value.integer = static_cast<std::int8_t>(Unsigned(1, reading));  // NOLINT(bugprone-signed-char-misuse)
            break;
        case ValueType::Int16:
            value.integer = static_cast<std::int16_t>(Unsigned(2, reading));
            break;
        case ValueType::Int32:
            value.integer = static_cast<std::int32_t>(Unsigned(4, reading));
            break;
        case ValueType::Int64:
        case ValueType::Currency:
            value.integer = static_cast<std::int64_t>(Unsigned(8, reading));
            break;
        case ValueType::Extended: {
            const std::uint64_t mantissa = Unsigned(8, reading);
            const auto signExponent = static_cast<std::uint16_t>(Unsigned(2, reading));
            value.real = DecodeExtended(mantissa, signExponent);
            break;
        }
        case ValueType::Single:
            value.real = std::bit_cast<float>(static_cast<std::uint32_t>(Unsigned(4, reading)));
            break;
        case ValueType::Date:
            value.real = std::bit_cast<double>(Unsigned(8, reading));
            break;
        case ValueType::String:
            value.text = ShortString(reading);
            break;
        case ValueType::Ident: {
            const std::size_t nameAt = pos_;
            value.text = ShortString(reading);
            if (value.text.empty()) Fail("Invalid stream format: empty identifier", nameAt);
            break;
        }
        case ValueType::False:
        case ValueType::True:
            value.integer = value.type == ValueType::True ? 1 : 0;
            break;
        case ValueType::Nil:
            break;
        case ValueType::Binary: {
            const std::size_t count = Length(1, reading);
            value.text.assign(reinterpret_cast<const char*>(data_.data() + pos_), count);
            pos_ += count;
            break;
        }
        case ValueType::LString:
        case ValueType::Utf8String:
            value.text = Utf8(Length(1, reading), reading);
            break;
        case ValueType::WString:
            value.text = WideString(Length(2, reading), reading);
            break;
        case ValueType::Set:
            for (;;) {
                std::string element = ShortString(reading);
                if (element.empty()) break;
                value.names.push_back(std::move(element));
            }
            break;
        case ValueType::Collection:
            ReadCollection(value.collection);
            break;
        default:
            Fail("Unknown value type " + Hex(type), at);
        }
        return value;
    }

    void ReadCollection(std::vector<std::vector<Property>>& items)
    {
        Enter("collection");
        const std::string owner = where_.property;
        while (Peek("collection item") != 0x00) {
            const std::size_t at = pos_;
            const std::uint8_t type = Byte("collection item");
            if (type >= 0x02 && type <= 0x04) {
                Unsigned(std::size_t{1} << (type - 0x02), "collection item order");  // dropped
                const std::size_t markerAt = pos_;
                if (Byte("collection item") != 0x01)
                    Fail("Invalid stream format: collection item does not start with 0x01",
                         markerAt);
            } else if (type != 0x01) {
                Fail("Invalid stream format: collection item starts with " + Hex(type) +
                         " (expected 0x01 or an integer order)",
                     at);
            }
            where_.property = owner + "[" + Dec(items.size()) + "]";
            items.push_back(ReadProperties(where_.property + "."));
            where_.property = owner;
        }
        ++pos_;
        Leave();
    }

    // `units` UTF-16 code units (already checked to be there), converted to UTF-8.
    std::string WideString(std::size_t units, std::string_view reading)
    {
        std::string text;
        for (std::size_t i = 0; i < units; ++i) {
            const std::size_t at = pos_;
            std::uint32_t code = static_cast<std::uint32_t>(Unsigned(2, reading));
            if (code >= 0xD800 && code <= 0xDBFF) {
                const std::uint32_t low =
                    i + 1 < units ? static_cast<std::uint32_t>(data_[pos_]) |
                                        static_cast<std::uint32_t>(data_[pos_ + 1]) << 8
                                  : 0;
                if (low < 0xDC00 || low > 0xDFFF) {
                    Fail("Invalid wide string: unpaired high surrogate " + Hex(code, 4),
                         at, reading);
                }
                pos_ += 2;
                ++i;
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC00 && code <= 0xDFFF) {
                Fail("Invalid wide string: unpaired low surrogate " + Hex(code, 4),
                     at, reading);
            }
            AppendUtf8(text, code);
        }
        return text;
    }
};

// ---- writer --------------------------------------------------------------------------------

class Writer {
public:
    std::vector<std::byte> WriteStream(const ComponentNode& root)
    {
        for (const char c : std::string_view("TPF0")) Byte(static_cast<std::uint8_t>(c));
        WriteComponent(root);
        return std::move(out_);
    }

private:
    std::vector<std::byte> out_;
    int depth_ = 0;
    std::string component_;  // for messages
    std::string property_;

    [[noreturn]] void Fail(const std::string& problem) const
    {
        std::string place = component_.empty() ? std::string("a component") : component_;
        if (!property_.empty()) place = "property \"" + property_ + "\" of " + place;
        throw EFilerError("Cannot write " + place + ": " + problem);
    }

    void Byte(std::uint8_t value) { out_.push_back(static_cast<std::byte>(value)); }

    void Unsigned(std::uint64_t value, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) Byte(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    void Bytes(std::string_view bytes)
    {
        for (const char c : bytes) Byte(static_cast<std::uint8_t>(c));
    }

    void CheckUtf8(std::string_view text, std::string_view what) const
    {
        const std::size_t bad = FindInvalidUtf8(text);
        if (bad != std::string::npos)
            Fail(std::string(what) + " is not valid UTF-8 (byte " + Dec(bad) + ")");
    }

    void ShortString(std::string_view text, std::string_view what)
    {
        if (text.size() > 255)
            Fail(std::string(what) + " of " + Dec(text.size()) + " bytes is longer than 255 bytes");
        CheckUtf8(text, what);
        Byte(static_cast<std::uint8_t>(text.size()));
        Bytes(text);
    }

    void Length(std::size_t size, std::string_view what)
    {
        if constexpr (sizeof(std::size_t) > 4) {
            if (size > 0xFFFFFFFFu) Fail(std::string(what) + " is longer than 4 GiB");
        }
        Unsigned(size, 4);
    }

    void Enter(std::string_view what)
    {
        if (++depth_ > kMaxNesting)
            Fail(std::string(what) + " nested deeper than " + Dec(kMaxNesting) + " levels");
    }

    void Integer(std::int64_t value)
    {
        if (value >= std::numeric_limits<std::int8_t>::min() &&
            value <= std::numeric_limits<std::int8_t>::max()) {
            Byte(0x02);
            Unsigned(static_cast<std::uint64_t>(value), 1);
        } else if (value >= std::numeric_limits<std::int16_t>::min() &&
                   value <= std::numeric_limits<std::int16_t>::max()) {
            Byte(0x03);
            Unsigned(static_cast<std::uint64_t>(value), 2);
        } else if (value >= std::numeric_limits<std::int32_t>::min() &&
                   value <= std::numeric_limits<std::int32_t>::max()) {
            Byte(0x04);
            Unsigned(static_cast<std::uint64_t>(value), 4);
        } else {
            Byte(0x13);
            Unsigned(static_cast<std::uint64_t>(value), 8);
        }
    }

    void WriteComponent(const ComponentNode& node)
    {
        const std::string outerComponent = component_;
        const std::string outerProperty = property_;
        component_ = node.name.empty() ? node.className : node.name;
        property_.clear();
        Enter("component");
        if (node.className.empty()) Fail("the class name is empty");
        if ((node.flags & ~kKnownFlags) != 0) Fail("unknown prefix flags " + Hex(node.flags));
        // A class name of 240 bytes or more has a length byte that would read as a prefix: such
        // a name gets an empty prefix (0xF0) in front. Our own classes never come near that.
        if (node.flags != 0 || node.className.size() >= kPrefixMask) {
            Byte(kPrefixMask | node.flags);
            if ((node.flags & kFlagChildPos) != 0) Integer(node.childPos);
        }
        ShortString(node.className, "the class name");
        ShortString(node.name, "the component name");
        WriteProperties(node.properties, {});
        for (const ComponentNode& child : node.children) WriteComponent(child);
        Byte(0x00);
        --depth_;
        component_ = outerComponent;
        property_ = outerProperty;
    }

    void WriteProperties(const std::vector<Property>& properties, const std::string& namePrefix)
    {
        const std::string outer = property_;
        for (const Property& property : properties) {
            property_ = namePrefix + property.name;
            if (property.name.empty()) Fail("the property name is empty");
            ShortString(property.name, "the property name");
            WriteValue(property.value);
            property_ = outer;
        }
        Byte(0x00);
    }

    void WriteValue(const Value& value)
    {
        switch (value.type) {
        case ValueType::Null:
            Fail("a null value cannot be stored (it ends a list)");
        case ValueType::List:
            Enter("a list");
            Byte(0x01);
            for (const Value& item : value.items) WriteValue(item);
            Byte(0x00);
            --depth_;
            break;
        case ValueType::Int8:
        case ValueType::Int16:
        case ValueType::Int32:
        case ValueType::Int64:
            Integer(value.integer);
            break;
        case ValueType::Extended: {
            std::uint64_t mantissa = 0;
            std::uint16_t signExponent = 0;
            EncodeExtended(value.real, mantissa, signExponent);
            Byte(0x05);
            Unsigned(mantissa, 8);
            Unsigned(signExponent, 2);
            break;
        }
        case ValueType::String:
        case ValueType::LString:
        case ValueType::Utf8String:
        case ValueType::WString:
            CheckUtf8(value.text, "the text");
            if (value.text.size() <= 255) {
                Byte(0x06);
                Byte(static_cast<std::uint8_t>(value.text.size()));
            } else {
                Byte(0x14);
                Length(value.text.size(), "the text");
            }
            Bytes(value.text);
            break;
        case ValueType::Ident:
            if (value.text.empty()) Fail("the identifier is empty");
            Byte(0x07);
            ShortString(value.text, "the identifier");
            break;
        case ValueType::False:
            Byte(0x08);
            break;
        case ValueType::True:
            Byte(0x09);
            break;
        case ValueType::Binary:
            Byte(0x0A);
            Length(value.text.size(), "the binary value");
            Bytes(value.text);
            break;
        case ValueType::Set:
            Byte(0x0B);
            for (const std::string& name : value.names) {
                if (name.empty()) Fail("an empty set element cannot be stored (it ends the set)");
                ShortString(name, "the set element");
            }
            Byte(0x00);
            break;
        case ValueType::Nil:
            Byte(0x0D);
            break;
        case ValueType::Collection: {
            Enter("a collection");
            Byte(0x0E);
            const std::string owner = property_;
            for (std::size_t i = 0; i < value.collection.size(); ++i) {
                Byte(0x01);
                WriteProperties(value.collection[i], owner + "[" + Dec(i) + "].");
            }
            Byte(0x00);
            --depth_;
            break;
        }
        case ValueType::Single:
            Byte(0x0F);
            Unsigned(std::bit_cast<std::uint32_t>(static_cast<float>(value.real)), 4);
            break;
        case ValueType::Currency:
            Byte(0x10);
            Unsigned(static_cast<std::uint64_t>(value.integer), 8);
            break;
        case ValueType::Date:
            Byte(0x11);
            Unsigned(std::bit_cast<std::uint64_t>(value.real), 8);
            break;
        default:
            Fail("unknown value type " + Hex(static_cast<unsigned>(value.type)));
        }
    }
};


}  // namespace

bool EqualsAsciiNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void AppendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::size_t FindInvalidUtf8(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = byte(i);
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return i;
        }
        if (text.size() - i < length) return i;
        if (byte(i + 1) < low || byte(i + 1) > high) return i;
        for (std::size_t k = 2; k < length; ++k) {
            if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return i;
        }
        i += length;
    }
    return std::string::npos;
}

bool Value::IsInteger() const
{
    return type == ValueType::Int8 || type == ValueType::Int16 || type == ValueType::Int32 ||
           type == ValueType::Int64;
}

bool Value::IsText() const
{
    return type == ValueType::String || type == ValueType::LString ||
           type == ValueType::Utf8String || type == ValueType::WString;
}

// Identifiers compare without regard to ASCII case, as everywhere in the stored form.
bool Value::IsBoolean() const
{
    return type == ValueType::False || type == ValueType::True ||
           (type == ValueType::Ident &&
            (EqualsAsciiNoCase(text, "True") || EqualsAsciiNoCase(text, "False")));
}

bool Value::AsBoolean() const
{
    return type == ValueType::True || (type == ValueType::Ident && EqualsAsciiNoCase(text, "True"));
}

ComponentNode Read(std::span<const std::byte> data)
{
    return Reader(data).ReadStream();
}

std::vector<std::byte> Write(const ComponentNode& root)
{
    return Writer().WriteStream(root);
}

}  // namespace tk::tpf0
