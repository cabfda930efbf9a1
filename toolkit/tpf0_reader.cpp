// The stream's reader. It never trusts a length: every read checks the bytes left first, and
// nothing is reserved from a stored count. Every failure is an EReadError naming the problem, its
// offset and where in the tree it happened.
#include <bit>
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

// What a value of each type is called in messages.
std::string_view TypeName(std::uint8_t type)
{
    // Indexed by the type byte, so the order must follow ValueType's numbers from 0x00 to 0x14.
    // ReadValue asks for the name before it knows the type is valid; bytes beyond the table get
    // the neutral "value".
    static constexpr std::string_view names[] = {
        "null", "list", "int8 value", "int16 value", "int32 value", "extended value",
        "string value", "identifier", "false value", "true value", "binary value", "set",
        "long string value", "nil value", "collection", "single value", "currency value",
        "date value", "wide string value", "int64 value", "UTF-8 string value"};
    return type < std::size(names) ? names[type] : std::string_view("value");
}

// The size of the integer types' data; 0 for other types.
std::size_t IntegerSize(std::uint8_t type)
{
    // Callers use the 0 as the test for "not an integer type", and a size above 4 to turn down
    // Int64 where only 32 bits are allowed.
    switch (static_cast<ValueType>(type)) {
    case ValueType::Int8: return 1;
    case ValueType::Int16: return 2;
    case ValueType::Int32: return 4;
    case ValueType::Int64: return 8;
    default: return 0;
    }
}

// A recursive-descent reader that goes over the bytes once, from front to back. pos_ is the next
// unread byte and never passes the end of data_; depth_ counts the open components, lists and
// collections; where_ follows the position in the tree so that Fail can describe it. An exception
// leaves depth_ and where_ as they were at the failure, so a Reader serves for one stream only;
// Read makes a new one per call.
class Reader {
public:
    explicit Reader(std::span<const std::byte> data) : data_(data) {}

    ComponentNode ReadStream()
    {
        for (std::size_t i = 0; i < sizeof layout::kSignature; ++i) {
            // The length is tested inside the loop, so a stream shorter than four bytes, even an
            // empty one, gets the same bad signature message.
            if (i >= data_.size() || static_cast<char>(data_[i]) != layout::kSignature[i])
                Fail("Invalid stream format: bad signature (expected \"TPF0\")", 0);
        }
        pos_ = sizeof layout::kSignature;
        ComponentNode root = ReadComponent();
        // The root's child list has consumed its closing 0x00 by now, so a well-formed stream ends
        // exactly here. ReadComponent has also restored the empty location, which keeps a
        // component's name out of this message.
        if (pos_ != data_.size()) {
            const std::size_t extra = data_.size() - pos_;
            Fail("Invalid stream format: trailing data after the root component (" + Decimal(extra) +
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

    // ---- messages ----

    std::string Context(std::string_view reading) const
    {
        // An offset of 0 means no component has been entered: the signature takes the first four
        // bytes, so the root itself starts at offset 4.
        if (where_.component.empty() && where_.componentOffset == 0) {
            // Outside the root component: the offset says it all.
            return reading.empty() ? std::string() : " (" + std::string(reading) + ")";
        }
        std::string place;
        if (!where_.property.empty()) {
            // A full message ends like this: at offset 40 (int8 value, property "Left" of
            // Button1).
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
        // Needed until the class name has been read. A child that fails before that is called, for
        // instance, "at offset 120 in Panel1".
        std::string label = "at offset " + Decimal(where_.componentOffset);
        if (!where_.parent.empty()) label += " in " + where_.parent;
        return label;
    }

    [[noreturn]] void Fail(const std::string& problem, std::size_t offset,
                           std::string_view reading = {}) const
    {
        throw EReadError(problem + " at offset " + Decimal(offset) + Context(reading));
    }

    // ---- bytes, checked against what is left ----

    std::size_t Remaining() const { return data_.size() - pos_; }

    void Need(std::size_t count, std::string_view reading) const
    {
        // Comparing the count with what is left, instead of adding it to pos_, cannot overflow
        // however large the count is.
        if (Remaining() < count) {
            Fail("Invalid stream format: unexpected end of data", pos_,
                 std::string(reading) + ": " + Decimal(count) + " bytes needed, " +
                     Decimal(Remaining()) + " left");
        }
    }

    std::uint8_t Peek(std::string_view reading) const
    {
        // Looks without consuming, so AtEnd and ReadPrefix can leave the byte to be read again as
        // the length of a name or as a value type.
        Need(1, reading);
        return static_cast<std::uint8_t>(data_[pos_]);
    }

    std::uint8_t Byte(std::string_view reading)
    {
        const std::uint8_t value = Peek(reading);
        ++pos_;
        return value;
    }

    // Consumes the 0x00 that ends a list; false (and nothing consumed) before it.
    bool AtEnd(std::string_view reading)
    {
        if (Peek(reading) != layout::kEnd) return false;
        ++pos_;
        return true;
    }

    std::uint64_t Unsigned(std::size_t size, std::string_view reading)
    {
        Need(size, reading);
        std::uint64_t value = 0;
        // The lowest byte comes first: 34 12 gives 0x34 | 0x12 << 8 = 0x1234. Building the value
        // from shifts makes the result independent of the machine's own byte order.
        for (std::size_t i = 0; i < size; ++i)
            value |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
        pos_ += size;
        return value;
    }

    // A two's-complement integer of `size` bytes, sign-extended.
    std::int64_t Signed(std::size_t size, std::string_view reading)
    {
        // Moves the value's sign bit up to bit 63 and lets the arithmetic right shift copy it down
        // again. For the one byte 0xFF, unused is 56 and the result is -1. The size must be 1 to
        // 8, since 0 would shift by the full 64 bits.
        const int unused = 64 - 8 * static_cast<int>(size);
        return static_cast<std::int64_t>(Unsigned(size, reading) << unused) >> unused;
    }

    // `count` bytes of text, checked to be UTF-8. The count has been checked by the caller.
    std::string Utf8(std::size_t count, std::string_view reading)
    {
        std::string text(reinterpret_cast<const char*>(data_.data() + pos_), count);
        const std::size_t bad = FindInvalidUtf8(text);
        // pos_ still stands at the first byte of the text, so adding the index of the bad byte
        // gives its offset in the stream.
        if (bad != std::string::npos) Fail("Invalid UTF-8", pos_ + bad, reading);
        pos_ += count;
        return text;
    }

    std::string ShortString(std::string_view reading)
    {
        // The length is a single byte, so a short string holds at most 255 bytes. A length of 0
        // gives an empty string; whether that is allowed is up to the caller.
        const std::size_t count = Byte(reading);
        Need(count, reading);
        return Utf8(count, reading);
    }

    // A 4-byte length, checked against the bytes left (each counted unit taking `unit` bytes).
    std::size_t Length(std::size_t unit, std::string_view reading)
    {
        const std::size_t at = pos_;
        const std::uint64_t count = Unsigned(4, reading);
        // The product is computed in 64 bits, so even the largest count, 0xFFFFFFFF units of 2
        // bytes, does not wrap round. A count that passes is no larger than the data, so it also
        // fits std::size_t. On failure the offset reported is that of the length field, not of the
        // data after it.
        if (count * unit > Remaining()) {
            Fail("Invalid stream format: length " + Decimal(count) + " exceeds the " +
                     Decimal(Remaining()) + " bytes left",
                 at, reading);
        }
        return static_cast<std::size_t>(count);
    }

    // Bounds how deeply components, lists and collections nest (against a stack overflow).
    void Enter(std::string_view what)
    {
        // The root makes depth_ 1, so level 32 is accepted and level 33 fails. Components, lists
        // and collections share the one counter, because their readers call each other and use the
        // same stack.
        if (++depth_ > kMaxNesting) {
            Fail("Invalid stream format: " + std::string(what) + " nested deeper than " +
                     Decimal(kMaxNesting) + " levels",
                 pos_);
        }
    }

    // Each reader that calls Enter must call this on its normal way out; otherwise siblings would
    // add up as if they were nested.
    void Leave() { --depth_; }

    // ---- components and properties ----

    ComponentNode ReadComponent()
    {
        const Location outer = where_;
        // Set before Enter, so that a nesting error already names this component's offset and its
        // parent. The property starts out empty, since the parent's properties have all been read
        // by the time its children are.
        where_ = Location{{}, pos_, outer.component, {}};
        Enter("component");
        ComponentNode node;
        node.offset = pos_;
        ReadPrefix(node);
        // Taken after the prefix, so the error points at the length byte of the class name, while
        // node.offset points at the prefix if there is one.
        const std::size_t classAt = pos_;
        node.className = ShortString("class name");
        if (node.className.empty()) Fail("Invalid stream format: empty class name", classAt);
        where_.component = node.className;
        node.name = ShortString("component name");
        // The class name stands in until here and stays as the label of a component without a
        // name.
        if (!node.name.empty()) where_.component = node.name;
        node.properties = ReadProperties();
        while (!AtEnd("child component")) node.children.push_back(ReadComponent());
        Leave();
        where_ = outer;
        return node;
    }

    void ReadPrefix(ComponentNode& node)
    {
        const std::uint8_t first = Peek("class name");
        // Because of this test, a class name of 240 bytes or more can only follow a prefix:
        // without one, its length byte would be taken for a prefix itself.
        if ((first & layout::kPrefixMask) != layout::kPrefixMask) return;
        ++pos_;
        // The low four bits are the flags: 0xF2 gives 2, so a child position follows, while 0xF8
        // gives the unknown flag 8 and fails.
        node.flags = static_cast<std::uint8_t>(first & ~layout::kPrefixMask);
        if ((node.flags & ~layout::kKnownFlags) != 0)
            Fail("Invalid stream format: unknown component prefix " + Hex(first), pos_ - 1);
        if ((node.flags & kFlagChildPosition) != 0) node.childPos = ChildPosition();
    }

    std::int32_t ChildPosition()
    {
        const std::size_t at = pos_;
        const std::uint8_t type = Byte("child position");
        const std::size_t size = IntegerSize(type);
        // Int64 is refused along with the non-integers, so the cast to 32 bits below cannot lose
        // anything. The bytes 02 05 give position 5.
        if (size == 0 || size > 4) {
            Fail("Invalid stream format: child position of type " + Hex(type) + " is not an integer",
                 at);
        }
        return static_cast<std::int32_t>(Signed(size, "child position"));
    }

    // Properties until the 0x00 that ends the list (consumed).
    std::vector<Property> ReadProperties(const std::string& namePrefix = {})
    {
        std::vector<Property> properties;
        // Empty for a component's own properties, and the item's label, such as Items[0], inside a
        // collection. Going back to it after each property means that an error in the next name is
        // reported against the component or item, not against the property before it.
        const std::string outer = where_.property;
        while (!AtEnd("property name")) {
            Property property;
            property.name = ShortString("property name");
            // The prefix is for messages only; property.name keeps the name as stored. It is never
            // empty, because a length byte of 0 has already been consumed by AtEnd as the end of
            // the list.
            where_.property = namePrefix + property.name;
            property.value = ReadValue();
            properties.push_back(std::move(property));
            where_.property = outer;
        }
        return properties;
    }

    // ---- values ----

    Value ReadValue()
    {
        const std::size_t at = pos_;
        const std::uint8_t type = Byte("value type");
        const std::string_view reading = TypeName(type);
        Value value;
        value.type = static_cast<ValueType>(type);
        switch (value.type) {
        // Only a property's value can get here with 0x00: inside a list, AtEnd takes that byte as
        // the end before ReadValue is called.
        case ValueType::Null: Fail("Unexpected null value 0x00", at);
        case ValueType::List: value.items = List(reading); break;
        case ValueType::Int8:
        case ValueType::Int16:
        case ValueType::Int32:
        case ValueType::Int64: value.integer = Signed(IntegerSize(type), reading); break;
        // Kept as the raw integer, so no decimal digits are lost in a double: 1.5 is stored as
        // 15000.
        case ValueType::Currency: value.integer = Signed(8, reading); break;  // scaled by 10000
        case ValueType::Extended: value.real = ExtendedReal(reading); break;
        case ValueType::Single: value.real = std::bit_cast<float>(static_cast<std::uint32_t>(Unsigned(4, reading))); break;
        case ValueType::Date: value.real = std::bit_cast<double>(Unsigned(8, reading)); break;
        case ValueType::String: value.text = ShortString(reading); break;
        case ValueType::Ident: value.text = Identifier(reading); break;
        case ValueType::False: value.integer = 0; break;
        case ValueType::True: value.integer = 1; break;
        case ValueType::Nil: break;
        case ValueType::Binary: value.text = BinaryData(reading); break;
        case ValueType::LString:
        // Length runs before the body of Utf8 and moves pos_ past the four length bytes, so Utf8
        // starts at the text with a count that is already checked.
        case ValueType::Utf8String: value.text = Utf8(Length(1, reading), reading); break;
        case ValueType::WString: value.text = WideString(Length(2, reading), reading); break;
        case ValueType::Set: value.names = SetElements(reading); break;
        case ValueType::Collection: value.collection = Collection(); break;
        default: Fail("Unknown value type " + Hex(type), at);
        }
        return value;
    }

    std::vector<Value> List(std::string_view reading)
    {
        // Lists recurse through ReadValue, so a list within a list takes one more level each time.
        Enter("list");
        std::vector<Value> items;
        while (!AtEnd(reading)) items.push_back(ReadValue());
        Leave();
        return items;
    }

    double ExtendedReal(std::string_view reading)
    {
        Extended stored;
        // The mantissa comes first in the stream, so these two reads must stay in this order.
        stored.mantissa = Unsigned(8, reading);
        stored.signExponent = static_cast<std::uint16_t>(Unsigned(2, reading));
        return DecodeExtended(stored);
    }

    std::string Identifier(std::string_view reading)
    {
        const std::size_t at = pos_;
        std::string name = ShortString(reading);
        if (name.empty()) Fail("Invalid stream format: empty identifier", at);
        return name;
    }

    // Raw bytes: not text, so not checked.
    std::string BinaryData(std::string_view reading)
    {
        const std::size_t count = Length(1, reading);
        std::string bytes(reinterpret_cast<const char*>(data_.data() + pos_), count);
        pos_ += count;
        return bytes;
    }

    // Element names until an empty one.
    std::vector<std::string> SetElements(std::string_view reading)
    {
        std::vector<std::string> names;
        // An empty name is the single byte 0x00, the same byte that ends the other lists, so
        // reading it also consumes the end of the set.
        for (std::string element = ShortString(reading); !element.empty(); element = ShortString(reading))
            names.push_back(std::move(element));
        return names;
    }

    std::vector<std::vector<Property>> Collection()
    {
        // One level for the whole collection, however many items it has; the items themselves add
        // none.
        Enter("collection");
        std::vector<std::vector<Property>> items;
        const std::string owner = where_.property;
        while (!AtEnd("collection item")) {
            ItemStart();
            // The index is the number of items finished so far, so it counts from 0. A property
            // inside the first item then appears in messages as, for example, Items[0].Caption.
            where_.property = owner + "[" + Decimal(items.size()) + "]";
            items.push_back(ReadProperties(where_.property + "."));
            where_.property = owner;
        }
        Leave();
        return items;
    }

    // The marker that starts a collection item, after the item's order if it has one (dropped).
    void ItemStart()
    {
        const std::size_t at = pos_;
        const std::uint8_t type = Byte("collection item");
        if (type == layout::kItemMarker) return;
        const std::size_t orderSize = IntegerSize(type);
        // Int64 is refused here too: an order takes at most 4 bytes.
        if (orderSize == 0 || orderSize > 4) {
            Fail("Invalid stream format: collection item starts with " + Hex(type) +
                     " (expected 0x01 or an integer order)",
                 at);
        }
        // Read only to move past the order and to check that its bytes are there. In 02 03 01 the
        // order is 3, and the 01 after it is the marker.
        Unsigned(orderSize, "collection item order");
        const std::size_t markerAt = pos_;
        if (Byte("collection item") != layout::kItemMarker)
            Fail("Invalid stream format: collection item does not start with 0x01", markerAt);
    }

    // `units` UTF-16 code units (already checked to be there), converted to UTF-8.
    std::string WideString(std::size_t units, std::string_view reading)
    {
        std::string text;
        for (std::size_t i = 0; i < units; ++i) {
            const std::size_t at = pos_;
            std::uint32_t code = static_cast<std::uint32_t>(Unsigned(2, reading));
            if (code >= 0xD800 && code <= 0xDBFF) {
                // The low half is looked at before it is consumed. Length has already checked that
                // all the units are present, so i + 1 < units is the only bound needed. A high
                // surrogate in the last unit gets 0, which fails the range test below.
                const std::uint32_t low =
                    i + 1 < units ? static_cast<std::uint32_t>(data_[pos_]) |
                                        static_cast<std::uint32_t>(data_[pos_ + 1]) << 8
                                  : 0;
                if (low < 0xDC00 || low > 0xDFFF)
                    Fail("Invalid wide string: unpaired high surrogate " + Hex(code, 4), at, reading);
                pos_ += 2;
                // The pair used up two units, so the loop has to count the second one as well.
                ++i;
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC00 && code <= 0xDFFF) {
                Fail("Invalid wide string: unpaired low surrogate " + Hex(code, 4), at, reading);
            }
            AppendUtf8(text, code);
        }
        return text;
    }
};

}  // namespace

// The tree that is returned owns copies of all its text, so the caller may release the data
// afterwards.
ComponentNode Read(std::span<const std::byte> data)
{
    return Reader(data).ReadStream();
}

}  // namespace tk::tpf0
