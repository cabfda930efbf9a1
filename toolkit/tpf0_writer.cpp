// The stream's writer, for the form compiler and the tests. It writes what the reader reads back
// to the same tree, and refuses (EFilerError) what the format cannot hold or the reader would
// reject, naming the component and property at fault.
#include <bit>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "toolkit/sysutils.h"
#include "toolkit/tpf0.h"
#include "toolkit/tpf0_extended.h"
#include "toolkit/tpf0_layout.h"
#include "toolkit/tpf0_text.h"

namespace tk::tpf0 {

namespace {

using layout::Decimal;
using layout::Hex;

// Both limits are inclusive: for std::int8_t, -128 and 127 fit and 128 does not.
template <class Int>
bool Fits(std::int64_t value)
{
    return value >= std::numeric_limits<Int>::min() && value <= std::numeric_limits<Int>::max();
}

// Walks the component tree depth first and appends to one buffer as it goes; checks happen along
// the way, so a failure leaves a partial buffer that is dropped with the object. Besides the
// buffer it holds the nesting depth, shared by components, lists and collections, and the
// component and property being written, which the recursive methods set and restore so that Fail
// can name the place.
class Writer {
public:
    std::vector<std::byte> WriteStream(const ComponentNode& root)
    {
        for (const char c : layout::kSignature) Byte(static_cast<std::uint8_t>(c));
        WriteComponent(root);
        // A member is not moved implicitly on return, so without std::move the whole buffer would
        // be copied. The writer is spent afterwards.
        return std::move(out_);
    }

private:
    std::vector<std::byte> out_;
    int depth_ = 0;
    std::string component_;  // for messages
    std::string property_;

    // Takes the place from the current context, giving for instance: Cannot write property
    // "Columns[1].Width" of Grid1: the identifier is empty.
    [[noreturn]] void Fail(const std::string& problem) const
    {
        std::string place = component_.empty() ? std::string("a component") : component_;
        if (!property_.empty()) place = "property \"" + property_ + "\" of " + place;
        throw EFilerError("Cannot write " + place + ": " + problem);
    }

    // ---- bytes ----

    void Byte(std::uint8_t value) { out_.push_back(static_cast<std::byte>(value)); }
    void Type(ValueType type) { Byte(static_cast<std::uint8_t>(type)); }
    void End() { Byte(layout::kEnd); }

    // Lowest byte first, whatever the machine's own order: 0x0102 in 2 bytes goes out as 02 01.
    // Bits above `size` bytes are dropped, so the caller must have chosen a size that fits.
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
            Fail(std::string(what) + " is not valid UTF-8 (byte " + Decimal(bad) + ")");
    }

    void ShortString(std::string_view text, std::string_view what)
    {
        // Must come before the length is narrowed to one byte below, where 300 would turn into 44
        // and the following bytes would be misread.
        if (text.size() > layout::kMaxShortString) {
            Fail(std::string(what) + " of " + Decimal(text.size()) + " bytes is longer than " +
                 Decimal(layout::kMaxShortString) + " bytes");
        }
        CheckUtf8(text, what);
        Byte(static_cast<std::uint8_t>(text.size()));
        Bytes(text);
    }

    void Length(std::size_t size, std::string_view what)
    {
        // The length field has 4 bytes. Where std::size_t is no wider, no size can exceed it and
        // the test is left out.
        if constexpr (sizeof(std::size_t) > 4) {
            if (size > 0xFFFFFFFFu) Fail(std::string(what) + " is longer than 4 GiB");
        }
        Unsigned(size, 4);
    }

    // Bounds nesting as the reader does, so nothing is written that it would reject.
    void Enter(std::string_view what)
    {
        // Counts first, so exactly kMaxNesting levels are accepted. A failure skips Leave, which
        // does no harm because the exception ends the whole write.
        if (++depth_ > kMaxNesting)
            Fail(std::string(what) + " nested deeper than " + Decimal(kMaxNesting) + " levels");
    }

    void Leave() { --depth_; }

    // ---- components and properties ----

    void WriteComponent(const ComponentNode& node)
    {
        // Copies, since the members are overwritten for this component and must hold the parent's
        // names again on return.
        const std::string outerComponent = component_;
        const std::string outerProperty = property_;
        // Set before Enter and the checks, so their messages name this component; an unnamed one
        // is called by its class.
        component_ = node.name.empty() ? node.className : node.name;
        property_.clear();
        Enter("component");
        if (node.className.empty()) Fail("the class name is empty");
        WritePrefix(node);
        ShortString(node.className, "the class name");
        ShortString(node.name, "the component name");
        WriteProperties(node.properties, {});
        for (const ComponentNode& child : node.children) WriteComponent(child);
        // Closes the list of children. WriteProperties has already closed the list of properties,
        // so a component with neither ends in two end markers.
        End();
        Leave();
        component_ = outerComponent;
        property_ = outerProperty;
    }

    void WritePrefix(const ComponentNode& node)
    {
        // The flags share one byte with the prefix mask, so a bit outside the known ones could
        // corrupt the mask.
        if ((node.flags & ~layout::kKnownFlags) != 0) Fail("unknown prefix flags " + Hex(node.flags));
        // A class name of 240 bytes or more has a length byte that would read as a prefix: such
        // a name gets an empty prefix (0xF0) in front. Our own classes never come near that.
        if (node.flags == 0 && node.className.size() < layout::kPrefixMask) return;
        Byte(layout::kPrefixMask | node.flags);
        // The position is stored as a typed integer, so 3 takes a type byte and one data byte.
        // Without the flag, childPos is ignored.
        if ((node.flags & kFlagChildPosition) != 0) Integer(node.childPos);
    }

    void WriteProperties(const std::vector<Property>& properties, const std::string& namePrefix)
    {
        const std::string outer = property_;
        for (const Property& property : properties) {
            // The prefix is empty for a component's own properties and like "Columns[0]." inside a
            // collection item. It serves messages; the stream gets the bare name.
            property_ = namePrefix + property.name;
            // ShortString accepts empty text, as an unnamed component needs, so the name has to be
            // refused here.
            if (property.name.empty()) Fail("the property name is empty");
            ShortString(property.name, "the property name");
            WriteValue(property.value);
            property_ = outer;
        }
        End();
    }

    // ---- values ----

    void WriteValue(const Value& value)
    {
        switch (value.type) {
        case ValueType::Null: Fail("a null value cannot be stored (it ends a list)");
        case ValueType::List: List(value.items); break;
        case ValueType::Int8:
        case ValueType::Int16:
        case ValueType::Int32:
        // The declared width is not kept: an Int32 holding 5 is written as an Int8.
        case ValueType::Int64: Integer(value.integer); break;
        case ValueType::Extended: ExtendedReal(value.real); break;
        case ValueType::String:
        case ValueType::LString:
        case ValueType::Utf8String:
        case ValueType::WString: Text(value.text); break;
        case ValueType::Ident: Identifier(value.text); break;
        case ValueType::False:
        case ValueType::True:
        // The type byte is the whole value; no data follows.
        case ValueType::Nil: Type(value.type); break;
        // Here `text` holds raw bytes, so it gets no UTF-8 check.
        case ValueType::Binary: BinaryData(value.text); break;
        case ValueType::Set: SetElements(value.names); break;
        case ValueType::Collection: Collection(value.collection); break;
        // The double is rounded to float first, then its bit pattern is stored.
        case ValueType::Single: Fixed(value.type, std::bit_cast<std::uint32_t>(static_cast<float>(value.real)), 4); break;
        case ValueType::Currency: Fixed(value.type, static_cast<std::uint64_t>(value.integer), 8); break;
        case ValueType::Date: Fixed(value.type, std::bit_cast<std::uint64_t>(value.real), 8); break;
        default: Fail("unknown value type " + Hex(static_cast<unsigned>(value.type)));
        }
    }

    // A value whose data is `size` bytes of `bits`.
    void Fixed(ValueType type, std::uint64_t bits, std::size_t size)
    {
        Type(type);
        Unsigned(bits, size);
    }

    // No count is stored: the items follow one another, each with its own type byte, until the end
    // marker. Lists may nest through WriteValue, hence the depth check.
    void List(const std::vector<Value>& items)
    {
        Enter("a list");
        Type(ValueType::List);
        for (const Value& item : items) WriteValue(item);
        End();
        Leave();
    }

    // The smallest integer type that holds the value.
    void Integer(std::int64_t value)
    {
        // The conversion keeps two's complement, so the low bytes are right for negative values
        // too: -2 becomes FE in one byte. 200 is above the Int8 range and goes out as an Int16, C8
        // 00.
        const auto bits = static_cast<std::uint64_t>(value);
        if (Fits<std::int8_t>(value))
            Fixed(ValueType::Int8, bits, 1);
        else if (Fits<std::int16_t>(value))
            Fixed(ValueType::Int16, bits, 2);
        else if (Fits<std::int32_t>(value))
            Fixed(ValueType::Int32, bits, 4);
        else
            Fixed(ValueType::Int64, bits, 8);
    }

    // Ten bytes after the type: the 8-byte mantissa first, then the 2 bytes of sign and exponent.
    void ExtendedReal(double real)
    {
        const Extended stored = EncodeExtended(real);
        Type(ValueType::Extended);
        Unsigned(stored.mantissa, 8);
        Unsigned(stored.signExponent, 2);
    }

    // Text is stored as UTF-8, whatever type it was read as: a short string while its length fits
    // a byte, a UTF-8 string beyond.
    void Text(const std::string& text)
    {
        CheckUtf8(text, "the text");
        // The length field follows the type, one byte or four. ShortString is not used here
        // because it would refuse long text.
        if (text.size() <= layout::kMaxShortString) {
            Type(ValueType::String);
            Byte(static_cast<std::uint8_t>(text.size()));
        } else {
            Type(ValueType::Utf8String);
            Length(text.size(), "the text");
        }
        Bytes(text);
    }

    void Identifier(const std::string& name)
    {
        if (name.empty()) Fail("the identifier is empty");
        Type(ValueType::Ident);
        // Unlike Text, an identifier has no longer form to fall back on, so one above the short
        // string limit is refused.
        ShortString(name, "the identifier");
    }

    void BinaryData(const std::string& bytes)
    {
        Type(ValueType::Binary);
        Length(bytes.size(), "the binary value");
        Bytes(bytes);
    }

    // Names are written in the order given, duplicates included, with no type byte of their own.
    // An empty set is the type byte and the end marker.
    void SetElements(const std::vector<std::string>& names)
    {
        Type(ValueType::Set);
        for (const std::string& name : names) {
            if (name.empty()) Fail("an empty set element cannot be stored (it ends the set)");
            ShortString(name, "the set element");
        }
        End();
    }

    // Each item is a marker followed by a property list that closes itself; a last end marker,
    // where another item's marker could stand, closes the collection. An item without properties
    // is thus still written, as marker and end.
    void Collection(const std::vector<std::vector<Property>>& items)
    {
        Enter("a collection");
        Type(ValueType::Collection);
        const std::string owner = property_;
        for (std::size_t i = 0; i < items.size(); ++i) {
            Byte(layout::kItemMarker);
            // Nested collections extend the path, as in "Columns[0].Items[2].Text".
            WriteProperties(items[i], owner + "[" + Decimal(i) + "].");
        }
        End();
        Leave();
    }
};

}  // namespace

std::vector<std::byte> Write(const ComponentNode& root)
{
    // A fresh Writer for each call, so depth and names left by a failed write cannot reach the
    // next.
    return Writer().WriteStream(root);
}

}  // namespace tk::tpf0
