// The stream reader and writer: the real form byte for byte, every value type, and the damaged
// streams the reader must turn into a clear EReadError (never a crash or a read past the data).
#include "case_label.h"
#include "test_files.h"
#include "tpf0_dump.h"

#include "toolkit/sysutils.h"
#include "toolkit/tpf0.h"
#include "toolkit/tpf0_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using tk::tpf0::ComponentNode;
using tk::tpf0::Property;
using tk::tpf0::Value;
using tk::tpf0::ValueType;
using Bytes = std::vector<std::byte>;

// ---- building streams by hand ----------------------------------------------------------------

Bytes B(std::initializer_list<int> bytes)
{
    // Arguments are ints so that test data can mix hex numbers, computed lengths and character
    // literals such as 'f' in one list without casts.
    Bytes out;
    // The cast keeps the low eight bits, so 0xF0 and -16 give the same byte, and 256 would become
    // 0.
    for (const int b : bytes) out.push_back(static_cast<std::byte>(b));
    return out;
}

// Copies the bytes of the text with no length byte and no terminator. Cyrillic letters therefore
// count as two bytes each, and a literal passed here stops at its first NUL because string_view
// measures it that way.
Bytes Raw(std::string_view text)
{
    Bytes out;
    for (const char c : text) out.push_back(static_cast<std::byte>(c));
    return out;
}

// Takes the left operand by value and appends to it, so a long chain of pieces extends one growing
// temporary, while the right operand stays unchanged. The whole file builds its streams by
// chaining this operator.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Used to build deep nesting: the openers repeated, then the same number of closing zero bytes. A
// count of zero or less gives an empty result.
Bytes Repeat(const Bytes& piece, int count)
{
    Bytes out;
    for (int i = 0; i < count; ++i) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

// One length byte, then the text. The length is in bytes, not characters: "Потоки" gives 0x0C.
// Texts must stay within 255 bytes, since B keeps just the low eight bits of the length. An empty
// text gives a single 0x00, which is also how the stream ends its lists, so the position decides
// what that byte means.
Bytes Short(std::string_view text) { return B({static_cast<int>(text.size())}) + Raw(text); }

// Least significant byte first: 0xFFFFFFF0 becomes F0 FF FF FF. The top byte needs no mask because
// shifting an unsigned 32-bit value right by 24 leaves at most 255.
Bytes Le32(std::uint32_t v)
{
    return B({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
              static_cast<int>((v >> 16) & 0xFF), static_cast<int>(v >> 24)});
}

// The value must already start with its type byte; nothing is added between the name and the
// value.
Bytes Prop(std::string_view name, const Bytes& value) { return Short(name) + value; }

// "TPF0", a root "F: TForm" with the given property bytes and child bytes. Offsets: the root's
// class name is at 4, its first property name at 12, so the first value's type byte of a
// property named "Left" is at 17.
Bytes Stream(const Bytes& properties, const Bytes& children = {})
{
    // The first zero byte ends the property list and the second ends the root's child list.
    // Without properties or children the stream is 4 + 6 + 2 + 1 + 1 = 14 bytes, so a child starts
    // at offset 13 and trailing data at offset 14. The offsets in the expected error messages
    // below rest on this layout, so a change to the names "TForm" or "F" shifts them.
    return Raw("TPF0") + Short("TForm") + Short("F") + properties + B({0}) + children + B({0});
}

// Tests compare streams through this text so that a failed expectation prints readable hex pairs
// instead of a list of byte objects.
std::string Hex(const Bytes& bytes)
{
    std::string out;
    // Room for two hex digits and the terminating NUL; a byte never needs more than two digits.
    char buffer[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned>(bytes[i]));
        out += (i ? " " : "") + std::string(buffer);
    }
    return out;
}

// Returns a copy of its own to each caller, which may then cut or damage it without affecting
// other tests.
Bytes RealForm() { return ReadBytes(POTOKI_REAL_FORM); }

// The message of the EReadError that reading `data` throws (fails the test if none is thrown).
std::string ReadError(const Bytes& data)
{
    // The specific handler comes before the std::exception one, so that an error of another kind
    // is reported as a failure with its text instead of being taken for the expected one.
    try {
        tk::tpf0::Read(data);
    } catch (const tk::EReadError& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not an EReadError: " << e.what();
        // ADD_FAILURE does not leave the function, so an empty string is returned. The caller's
        // search for a message part then fails as well, and the test goes on to its next case.
        return {};
    }
    // Reached when Read returned normally, that is, when a damaged stream was accepted. The hex
    // dump shows which one, which matters for callers that loop over many streams.
    ADD_FAILURE() << "no error for " << Hex(data);
    return {};
}

std::string WriteError(const ComponentNode& root)
{
    // Mirror of ReadError for the writer. The EReadError handler stands first so that a read error
    // coming out of Write counts as a failure and is not returned as if it were the expected filer
    // error.
    try {
        tk::tpf0::Write(root);
    } catch (const tk::EReadError& e) {
        ADD_FAILURE() << "the writer threw a read error: " << e.what();
        return {};
    } catch (const tk::EFilerError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// ---- the real form ----------------------------------------------------------------------------

Bytes I8(int v) { return B({0x02, v & 0xFF}); }
// Masking each half makes negative numbers come out in two's complement, low byte first: 262 is
// 0x0106 and gives 03 06 01. The number is stored as int16 even where int8 would do, so tests can
// choose the encoding themselves.
Bytes I16(int v) { return B({0x03, v & 0xFF, (v >> 8) & 0xFF}); }
// Text with a one-byte length, type 0x06. The length counts UTF-8 bytes, so it stays valid for up
// to 255 bytes.
Bytes Str(std::string_view text) { return B({0x06}) + Short(text); }
// Laid out like Str but with type 0x07; that type byte alone tells an identifier from a text.
Bytes Ident(std::string_view text) { return B({0x07}) + Short(text); }

// What the compiled Unit1.form must be, byte for byte.
Bytes ExpectedRealForm()
{
    // The form ends with one zero byte, for its property list, because its children follow
    // directly. The zero that closes its child list is added at the very end of the stream. Left
    // is spelled out as 5D 01, which is 0x015D = 349.
    const Bytes form =
        Short("TForm1") + Short("Form1") + Prop("Left", B({0x03, 0x5D, 0x01})) +
        Prop("Height", I16(138)) + Prop("Top", I16(262)) + Prop("Width", I16(233)) +
        // "Потоки": 12 bytes of UTF-8.
        Prop("Caption", B({0x06, 0x0C, 0xD0, 0x9F, 0xD0, 0xBE, 0xD1, 0x82, 0xD0, 0xBE, 0xD0,
                           0xBA, 0xD0, 0xB8})) +
        Prop("ClientHeight", I16(138)) + Prop("ClientWidth", I16(233)) +
        Prop("LCLVersion", Str("1.6.0.4")) + B({0x00});
    // Two zero bytes at the end: one for the property list, one for the empty child list. Width
    // 144 needs int16 because int8 stops at 127, while the other numbers here fit in int8.
    const Bytes edit = Short("TEdit") + Short("Edit1") + Prop("Left", I8(80)) +
                       Prop("Height", I8(23)) + Prop("Top", I8(40)) + Prop("Width", I16(144)) +
                       Prop("TabOrder", I8(0)) + B({0x00, 0x00});
    // Font.Height is the int8 byte 0xF0, which is -16. The set holds one length-prefixed name and
    // ends with a zero byte, and the two 0x08 values consist of their type byte alone.
    const Bytes label =
        Short("TLabel") + Short("Label1") + Prop("Left", I8(11)) + Prop("Height", I8(20)) +
        Prop("Top", I8(40)) + Prop("Width", I8(65)) + Prop("Caption", Str("Результат")) +
        Prop("Font.CharSet", Ident("RUSSIAN_CHARSET")) + Prop("Font.Height", B({0x02, 0xF0})) +
        Prop("Font.Name", Str("Arial Narrow")) + Prop("Font.Pitch", Ident("fpVariable")) +
        Prop("Font.Quality", Ident("fqDraft")) +
        Prop("Font.Style", B({0x0B, 0x06, 'f', 's', 'B', 'o', 'l', 'd', 0x00})) +
        Prop("ParentColor", B({0x08})) + Prop("ParentFont", B({0x08})) + B({0x00, 0x00});
    const Bytes button = Short("TButton") + Short("Button1") + Prop("Left", I8(64)) +
                         Prop("Height", I8(25)) + Prop("Top", I8(88)) + Prop("Width", I8(104)) +
                         Prop("Caption", Str("Старт потока")) +
                         Prop("OnClick", Ident("Button1Click")) + Prop("TabOrder", I8(1)) +
                         B({0x00, 0x00});
    // The children stand one after another with no count or separator; the last zero byte ends the
    // root's child list and with it the stream.
    return Raw("TPF0") + form + edit + label + button + B({0x00});
}

// The same content as ExpectedRealForm in the text form of tpf0_dump::Tree: properties first, then
// children, two more spaces for each level. The type names are part of the text, so reading 144 as
// int16 and 104 as int8 is checked along with the numbers. A change to the form has to be made in
// both places.
constexpr const char* kRealFormTree =
    "Form1: TForm1\n"
    "  Left = int16 349\n"
    "  Height = int16 138\n"
    "  Top = int16 262\n"
    "  Width = int16 233\n"
    "  Caption = string 'Потоки'\n"
    "  ClientHeight = int16 138\n"
    "  ClientWidth = int16 233\n"
    "  LCLVersion = string '1.6.0.4'\n"
    "  Edit1: TEdit\n"
    "    Left = int8 80\n"
    "    Height = int8 23\n"
    "    Top = int8 40\n"
    "    Width = int16 144\n"
    "    TabOrder = int8 0\n"
    "  Label1: TLabel\n"
    "    Left = int8 11\n"
    "    Height = int8 20\n"
    "    Top = int8 40\n"
    "    Width = int8 65\n"
    "    Caption = string 'Результат'\n"
    "    Font.CharSet = ident RUSSIAN_CHARSET\n"
    "    Font.Height = int8 -16\n"
    "    Font.Name = string 'Arial Narrow'\n"
    "    Font.Pitch = ident fpVariable\n"
    "    Font.Quality = ident fqDraft\n"
    "    Font.Style = set [fsBold]\n"
    "    ParentColor = false 0\n"
    "    ParentFont = false 0\n"
    "  Button1: TButton\n"
    "    Left = int8 64\n"
    "    Height = int8 25\n"
    "    Top = int8 88\n"
    "    Width = int8 104\n"
    "    Caption = string 'Старт потока'\n"
    "    OnClick = ident Button1Click\n"
    "    TabOrder = int8 1\n";

// Does not call the reader or writer. It pins down the input of the tests below, so that when they
// fail together with this one, the form itself has changed.
TEST(Tpf0RealForm, CompiledFormIsExactlyTheExpectedStream)
{
    EXPECT_EQ(Hex(RealForm()), Hex(ExpectedRealForm()));
}

TEST(Tpf0RealForm, ReadsAsTheStoredTree)
{
    // Kept beside the tree because the offsets checked further down are looked up in these bytes.
    const Bytes data = RealForm();
    const ComponentNode root = tk::tpf0::Read(data);
    EXPECT_EQ(tpf0_dump::Tree(root), kRealFormTree);

    // Each component knows where it starts (its class name's length byte), for messages.
    EXPECT_EQ(root.offset, 4u);
    // An ASSERT here, because the loop would pass without checking anything if no children had
    // been read.
    ASSERT_EQ(root.children.size(), 3u);
    for (const ComponentNode& child : root.children) {
        // Must come before the next line, which uses the offset as an index into the data.
        ASSERT_LT(child.offset, data.size());
        // The byte at a component's offset is the length of its class name, for example 5 for
        // TEdit. An offset pointing one byte off would show up here as a wrong length.
        EXPECT_EQ(static_cast<std::size_t>(data[child.offset]), child.className.size());
        EXPECT_EQ(child.flags, 0);
        // The value for a component whose prefix gives no child position.
        EXPECT_EQ(child.childPos, -1);
        EXPECT_TRUE(child.children.empty());
    }
}

// Byte equality is possible because the form already uses the encodings the writer picks: each
// integer in the smallest type that holds it and each text in the short form.
TEST(Tpf0RealForm, WriteThenReadGivesTheSameStreamAndTree)
{
    const Bytes data = RealForm();
    const ComponentNode root = tk::tpf0::Read(data);
    const Bytes written = tk::tpf0::Write(root);
    EXPECT_EQ(Hex(written), Hex(data));
    EXPECT_EQ(tpf0_dump::Tree(tk::tpf0::Read(written)), tpf0_dump::Tree(root));
}

// Cut anywhere, the real form must fail cleanly: the copy is exactly as long as the cut, so a
// read past its end shows up under the address sanitizer.
TEST(Tpf0RealForm, TruncatedAtEveryOffsetThrowsReadError)
{
    // The loop stops before the full size, which is the valid stream. Any shorter cut lacks at
    // least the final zero byte that ends the root's child list, so none of them can be complete.
    const Bytes data = RealForm();
    for (std::size_t size = 0; size < data.size(); ++size) {
        const Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
        const std::string message = ReadError(cut);
        // With fewer than four bytes there is no full signature to compare, so that check fails
        // first. From size 4 on the signature is intact and the reader runs out of data later.
        const char* expected =
            size < 4 ? "bad signature" : "Invalid stream format: unexpected end of data at offset";
        EXPECT_NE(message.find(expected), std::string::npos)
            << "cut at " << size << ": " << message;
    }
}

// Every byte of the real form replaced by each value that means something to the reader (every
// type byte and small length, UTF-8 lead and continuation bytes, prefix bytes, the flipped top
// bit): the reader either reads it or throws EReadError naming an offset; nothing else, no crash.
// The fuzzer covers the rest.
TEST(Tpf0RealForm, EverySingleByteDamageReadsOrThrowsReadError)
{
    // Each position is tried with 22 + 10 + 1 = 33 values. Some repeat one another or equal the
    // original byte, which costs time but does no harm: the undamaged stream is simply accepted.
    const Bytes data = RealForm();
    int rejected = 0;
    for (std::size_t at = 0; at < data.size(); ++at) {
        std::vector<int> values;
        for (int v = 0x00; v <= 0x15; ++v) values.push_back(v);
        for (const int v : {0x2A, 0x7F, 0x80, 0xC0, 0xED, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF})
            values.push_back(v);
        // XOR with 0x80 turns an ASCII letter into a byte above 0x7F and a UTF-8 lead or
        // continuation byte into ASCII, so it depends on the byte being replaced and cannot stand
        // in the fixed list.
        values.push_back(static_cast<int>(data[at]) ^ 0x80);
        for (const int value : values) {
            Bytes damaged = data;
            damaged[at] = static_cast<std::byte>(value);
            // Declared outside the try block so that the writer and the second read run outside it
            // too. An exception from them ends the test as a failure instead of being counted as a
            // rejected stream.
            ComponentNode tree;
            try {
                tree = tk::tpf0::Read(damaged);
            } catch (const tk::EReadError& e) {
                ++rejected;
                // Requires a position in the message, since an error without one does not help to
                // find the damage.
                EXPECT_NE(std::string(e.what()).find(" at offset "), std::string::npos)
                    << e.what();
                continue;
            }
            // Whatever the reader accepts, the writer can store, and what it writes reads back
            // to the same stream (the writer picks its own integer and text types, so compare
            // what it writes, not the trees).
            const Bytes written = tk::tpf0::Write(tree);
            // Example: Left is 03 5D 01, and replacing 01 by 00 makes it the int16 93. The writer
            // stores that as 02 5D, so the output differs from the damaged input, but reading and
            // writing it once more must change nothing.
            EXPECT_EQ(tk::tpf0::Write(tk::tpf0::Read(written)), written)
                << "byte " << at << " = " << value;
        }
    }
    // Guards against an empty success: had the reader accepted everything, the checks in the catch
    // block would never have run.
    EXPECT_GT(rejected, 0);
}

TEST(Tpf0RealForm, ValueQueriesOnTheStoredValues)
{
    // Must be a named object: the references below point into this tree and would dangle if it
    // were a temporary.
    const ComponentNode root = tk::tpf0::Read(RealForm());
    // The indexes follow the order of properties in kRealFormTree, so inserting a property in the
    // form moves them. Property 4 of the root is Caption, property 11 of Label1 is ParentColor and
    // property 5 of Button1 is OnClick.
    const Value& left = root.properties[0].value;
    const Value& caption = root.properties[4].value;
    const Value& parentColor = root.children[1].properties[11].value;
    const Value& onClick = root.children[2].properties[5].value;
    EXPECT_TRUE(left.IsInteger());
    EXPECT_FALSE(left.IsText());
    EXPECT_FALSE(left.IsBoolean());
    EXPECT_TRUE(caption.IsText());
    EXPECT_FALSE(caption.IsInteger());
    EXPECT_TRUE(parentColor.IsBoolean());
    // IsBoolean is true for a stored false as well; it tells the kind of value, and AsBoolean
    // tells which of the two it is.
    EXPECT_FALSE(parentColor.AsBoolean());
    EXPECT_FALSE(parentColor.IsInteger());
    EXPECT_FALSE(onClick.IsBoolean());  // an ident, but not True/False
    EXPECT_FALSE(onClick.IsText());
}

// ---- every value type read ------------------------------------------------------------------

struct ReadCase {
    // Becomes part of the test name, so it has to be unique within the suite and made of letters,
    // digits and underscores, as googletest demands of parameterized names.
    const char* label;
    Bytes value;         // type byte and data
    const char* dumped;  // tpf0_dump::Value of what is read
};

// Test names already say which case failed; print just the label.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

// Has no members of its own; it ties the cases to the test body, which runs once for each
// ReadCase.
class Tpf0ReadValue : public testing::TestWithParam<ReadCase> {};

TEST_P(Tpf0ReadValue, Decodes)
{
    // The value sits as the one property of a minimal root, so a decoder that takes too few or too
    // many bytes also spoils the zero bytes behind it and makes the read fail.
    const ComponentNode root = tk::tpf0::Read(Stream(Prop("P", GetParam().value)));
    ASSERT_EQ(root.properties.size(), 1u);
    EXPECT_EQ(tpf0_dump::Value(root.properties[0].value), GetParam().dumped);
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, Tpf0ReadValue,
    testing::Values(
        ReadCase{"Int8", B({0x02, 0x80}), "int8 -128"},
        ReadCase{"Int16", B({0x03, 0x00, 0x80}), "int16 -32768"},
        ReadCase{"Int32", B({0x04, 0xFF, 0xFF, 0xFF, 0x7F}), "int32 2147483647"},
        ReadCase{"Int64", B({0x13, 0, 0, 0, 0, 0, 0, 0, 0x80}), "int64 -9223372036854775808"},
        ReadCase{"Currency", B({0x10, 0x10, 0x27, 0, 0, 0, 0, 0, 0}), "currency 10000"},
        ReadCase{"ExtendedOne", B({0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}), "extended 1"},
        ReadCase{"ExtendedMinusTwoAndAHalf", B({0x05, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}),
                 "extended -2.5"},
        // 0.1 in 80 bits (0xCCCC...CCCD * 2^-67) rounds to the double nearest 0.1.
        ReadCase{"ExtendedTenth",
                 B({0x05, 0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}),
                 "extended 0.10000000000000001"},
        ReadCase{"ExtendedZero", B({0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "extended 0"},
        ReadCase{"ExtendedTinyDenormalIsZero", B({0x05, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                 "extended 0"},
        ReadCase{"ExtendedHugeIsInfinity", B({0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x7F}),
                 "extended inf"},
        ReadCase{"ExtendedInfinity", B({0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}),
                 "extended -inf"},
        ReadCase{"ExtendedNaN", B({0x05, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F}), "extended nan"},
        ReadCase{"Single", B({0x0F, 0x00, 0x00, 0xC0, 0x3F}), "single 1.5"},
        ReadCase{"Date", B({0x11, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}), "date 1.5"},
        ReadCase{"String", Str("Потоки"), "string 'Потоки'"},
        ReadCase{"EmptyString", B({0x06, 0x00}), "string ''"},
        ReadCase{"LongString", B({0x0C}) + Le32(3) + Raw("abc"), "lstring 'abc'"},
        ReadCase{"Utf8String", B({0x14}) + Le32(2) + Raw("Ж"), "utf8 'Ж'"},
        ReadCase{"WideStringBmp", B({0x12}) + Le32(2) + B({0x16, 0x04, 0x41, 0x00}),
                 "wstring 'ЖA'"},
        ReadCase{"WideStringSurrogatePair", B({0x12}) + Le32(2) + B({0x3D, 0xD8, 0x00, 0xDE}),
                 "wstring '\xF0\x9F\x98\x80'"},
        ReadCase{"Ident", Ident("fpVariable"), "ident fpVariable"},
        ReadCase{"False", B({0x08}), "false 0"},
        ReadCase{"True", B({0x09}), "true 1"},
        ReadCase{"Nil", B({0x0D}), "nil"},
        ReadCase{"BinaryWithZeroBytes", B({0x0A}) + Le32(3) + B({0x00, 0xFF, 0x00}),
                 "binary {00FF00}"},
        ReadCase{"EmptySet", B({0x0B, 0x00}), "set []"},
        ReadCase{"Set", B({0x0B}) + Short("fsBold") + Short("fsItalic") + B({0x00}),
                 "set [fsBold, fsItalic]"},
        ReadCase{"List", B({0x01}) + I8(1) + Str("a") + B({0x01, 0x00, 0x00}),
                 "list (int8 1, string 'a', list ())"},
        ReadCase{"Collection",
                 B({0x0E, 0x01}) + Prop("A", I8(1)) + B({0x00}) +
                     I8(7) + B({0x01}) + Prop("B", B({0x09})) + Prop("C", Str("x")) + B({0x00}) +
                     B({0x01, 0x00, 0x00}),
                 "collection < item { A = int8 1 } item { B = true 1; C = string 'x' } "
                 "item { } >"}),
    CaseLabel<ReadCase>);

// An identifier counts as a boolean by its spelling, regardless of case. "Truth" shows that the
// whole word is compared, not just its beginning.
TEST(Tpf0Read, IdentTrueAndFalseAreBooleansInAnyCase)
{
    struct Case {
        const char* ident;
        bool isBoolean;
        bool value;
    };
    for (const Case& c : {Case{"True", true, true}, Case{"false", true, false},
                          Case{"TRUE", true, true}, Case{"Truth", false, false}}) {
        const ComponentNode root = tk::tpf0::Read(Stream(Prop("P", Ident(c.ident))));
        EXPECT_EQ(root.properties[0].value.IsBoolean(), c.isBoolean) << c.ident;
        // AsBoolean is asked just for the words that are booleans; for "Truth" there is no
        // meaningful answer to compare with.
        if (c.isBoolean) {
            EXPECT_EQ(root.properties[0].value.AsBoolean(), c.value) << c.ident;
        }
    }
    // The dedicated type byte 0x09 must give the same answer as the identifier "True".
    EXPECT_TRUE(tk::tpf0::Read(Stream(Prop("P", B({0x09})))).properties[0].value.AsBoolean());
}

// A byte from 0xF0 up in front of the class name is a prefix whose low four bits are the flags.
// Flag 2 announces a child position, stored as an ordinary integer value with its type byte: F3 03
// 00 01 means flags 3 and int16 0x0100 = 256. Flags 1 and 4 bring no extra data, and the position
// stays -1.
TEST(Tpf0Read, PrefixByteIsRecognisedAndSkipped)
{
    struct Case {
        const char* label;
        Bytes prefix;
        int flags;
        int childPos;
        const char* header;  // first line of the dumped node
    };
    // The positions 5, 256 and 65536 are each stored in the smallest integer type that holds them.
    // That lets the written stream match the input byte for byte at the end of the loop.
    for (const Case& c : {
             Case{"inherited", B({0xF1}), 1, -1, "E: TEdit flags 1"},
             Case{"inline", B({0xF4}), 4, -1, "E: TEdit flags 4"},
             Case{"child position int8", B({0xF2, 0x02, 0x05}), 2, 5, "E: TEdit flags 2 [5]"},
             Case{"child position int16", B({0xF3, 0x03, 0x00, 0x01}), 3, 256,
                  "E: TEdit flags 3 [256]"},
             Case{"child position int32", B({0xF6, 0x04, 0x00, 0x00, 0x01, 0x00}), 6, 65536,
                  "E: TEdit flags 6 [65536]"},
         }) {
        // The prefix and its optional position come before the class name length. The rest is an
        // ordinary component, so a reader that skipped the wrong number of bytes would misread the
        // name or Left.
        const Bytes child = c.prefix + Short("TEdit") + Short("E") + Prop("Left", I8(3)) +
                            B({0x00, 0x00});
        const ComponentNode root = tk::tpf0::Read(Stream({}, child));
        // ASSERT, because the next line takes the first child.
        ASSERT_EQ(root.children.size(), 1u) << c.label;
        const ComponentNode& node = root.children[0];
        EXPECT_EQ(node.flags, c.flags) << c.label;
        EXPECT_EQ(node.childPos, c.childPos) << c.label;
        EXPECT_EQ(tpf0_dump::Tree(node), std::string(c.header) + "\n  Left = int8 3\n") << c.label;
        // The writer keeps the prefix, so the stream comes back unchanged.
        EXPECT_EQ(Hex(tk::tpf0::Write(root)), Hex(Stream({}, child))) << c.label;
    }
    // A prefix without flags is skipped too (the writer has no reason to emit one).
    const Bytes plain = Stream({}, B({0xF0}) + Short("TEdit") + Short("E") + B({0x00, 0x00}));
    // The 0xF0 byte must leave no trace in the tree: the dumped header has no flags and no
    // position, just as for a component without a prefix.
    const ComponentNode root = tk::tpf0::Read(plain);
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(tpf0_dump::Tree(root.children[0]), "E: TEdit\n");
}

// Nesting up to the limit reads; one level more is rejected before it can use up the stack.
TEST(Tpf0Read, NestingUpToTheLimitReads)
{
    // Taken from the reader's own constant, so this test follows when the limit changes. The
    // expected messages further down spell out 32 and would need editing.
    const int limit = tk::tpf0::kMaxNesting;
    // The root is level 1: limit-1 nested lists, or a chain of limit components.
    const Bytes lists = Repeat(B({0x01}), limit - 1) + Repeat(B({0x00}), limit - 1);
    // The limit - 1 lists plus the root use exactly the allowed number of levels: 31 + 1 = 32.
    EXPECT_NO_THROW(tk::tpf0::Read(Stream(Prop("P", lists))));
    // Leaves out the zero byte that would end its child list, so the next copy is read as its
    // child and not as its sibling. The matching closers are appended after the last copy. The
    // component name may be empty, the class name may not.
    const Bytes child = Short("TC") + Short("") + B({0x00});
    const Bytes chain = Repeat(child, limit - 1) + Repeat(B({0x00}), limit - 1);
    // The zero byte that Stream adds at the end closes the root's child list; the repeated zeros
    // close those of the nested components.
    EXPECT_NO_THROW(tk::tpf0::Read(Stream({}, chain)));
}

// ---- damaged streams ------------------------------------------------------------------------

struct DamagedCase {
    const char* label;
    // A complete stream with its signature, not just a value, because several cases damage the
    // header or the end.
    Bytes data;
    const char* message;  // a part of the EReadError's message
};

// Test names already say which case failed; print just the label.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.label; }

class Tpf0Damaged : public testing::TestWithParam<DamagedCase> {};

// Searches for a part of the message, so a case can leave out text that does not matter to it. The
// more precise cases include the offset, the item being read and the component.
TEST_P(Tpf0Damaged, ThrowsReadErrorNamingTheProblem)
{
    const std::string message = ReadError(GetParam().data);
    EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
}

// Puts count lists inside one another below the root. The root itself takes one level, so a count
// equal to the limit is already one too many.
Bytes DeepLists(int count)
{
    return Stream(Prop("P", Repeat(B({0x01}), count) + Repeat(B({0x00}), count)));
}

// The same count rule as for lists. Each copy lacks its child list terminator, which makes the
// copies nest; all terminators follow at the end.
Bytes DeepComponents(int count)
{
    const Bytes child = Short("TC") + Short("") + B({0x00});
    return Stream({}, Repeat(child, count) + Repeat(B({0x00}), count));
}

Bytes DeepCollections(int count)
{
    // Each level: a collection with one item whose only property holds the next level.
    Bytes inner = B({0x0E, 0x00});
    // Builds from the innermost collection outwards, so the loop starts at 1 and makes count - 1
    // wraps. The first of the two closing zeros ends the item's properties, the second ends the
    // collection.
    for (int i = 1; i < count; ++i) inner = B({0x0E, 0x01}) + Prop("I", inner) + B({0x00, 0x00});
    return Stream(Prop("P", inner));
}

// Puts the given bytes in front of an otherwise valid child. The root has no properties, so they
// begin at offset 13, as the prefix messages expect.
Bytes Child(const Bytes& head)
{
    return Stream({}, head + Short("TEdit") + Short("E") + B({0x00, 0x00}));
}

// Equal to the limit, yet enough to break it, since the root already uses one of the levels.
const int kDeep = tk::tpf0::kMaxNesting;

// Offsets follow from Stream's layout. For a property "S" the name takes bytes 12 and 13, the type
// byte is at 14 and the length at 15; the "2 bytes left" are the two zeros that Stream appends.
// For "Caption" the type is at 20, the length at 21 and the text at 22. Length errors point at the
// length field, while UTF-8 and surrogate errors point at the malformed sequence. The list with
// 100000 levels has to be stopped by the level check, long before recursion gets that deep.
INSTANTIATE_TEST_SUITE_P(
    Streams, Tpf0Damaged,
    testing::Values(
        // Signature and overall shape.
        DamagedCase{"Empty", {},
                    "Invalid stream format: bad signature (expected \"TPF0\") at offset 0"},
        DamagedCase{"ShortSignature", Raw("TPF"), "bad signature"},
        DamagedCase{"WrongSignature", Raw("TPF1") + Short("TForm") + Short("F") + B({0, 0}),
                    "bad signature"},
        DamagedCase{"SignatureOnly", Raw("TPF0"),
                    "unexpected end of data at offset 4 (class name: 1 bytes needed, 0 left"},
        DamagedCase{"EmptyClassName", Raw("TPF0") + B({0x00, 0x00, 0x00, 0x00}),
                    "empty class name at offset 4"},
        DamagedCase{"TrailingByte", Stream({}) + B({0x00}),
                    "trailing data after the root component (1 byte) at offset 14"},
        DamagedCase{"TrailingComponent", Stream({}) + Short("TForm") + Short("G") + B({0, 0}),
                    "trailing data after the root component (10 bytes) at offset 14"},
        DamagedCase{"MissingChildListEnd", Raw("TPF0") + Short("TForm") + Short("F") + B({0x00}),
                    "unexpected end of data at offset 13 (child component"},
        // Value types.
        DamagedCase{"UnknownValueType", Stream(Prop("Left", B({0x2A}))),
                    "Unknown value type 0x2A at offset 17 (property \"Left\" of F)"},
        DamagedCase{"FirstTypeAfterTheKnownOnes", Stream(Prop("Left", B({0x15}))),
                    "Unknown value type 0x15 at offset 17"},
        DamagedCase{"HighValueType", Stream(Prop("Left", B({0xFF}))), "Unknown value type 0xFF"},
        DamagedCase{"NullAsPropertyValue", Stream(Prop("Left", B({0x00}))),
                    "Unexpected null value 0x00 at offset 17 (property \"Left\" of F)"},
        DamagedCase{"UnknownTypeInList", Stream(Prop("L", B({0x01, 0x02, 0x01, 0x30, 0x00}))),
                    "Unknown value type 0x30 at offset 17 (property \"L\" of F)"},
        DamagedCase{"UnknownTypeInChild", Stream({}, Short("TEdit") + Short("Edit1") +
                                                         Prop("Left", B({0x2A})) + B({0, 0})),
                    "Unknown value type 0x2A at offset 30 (property \"Left\" of Edit1)"},
        // Truncated values.
        DamagedCase{"TruncatedInt16", Raw("TPF0") + Short("TForm") + Short("F") + Short("Left") +
                                          B({0x03, 0x5D}),
                    "unexpected end of data at offset 18 (int16 value: 2 bytes needed, 1 left, "
                    "property \"Left\" of F)"},
        DamagedCase{"ShortStringPastTheEnd", Stream(Prop("Caption", B({0x06, 0xC8, 'a'}))),
                    "unexpected end of data at offset 22 (string value: 200 bytes needed, 3 left"},
        DamagedCase{"EmptyIdent", Stream(Prop("OnClick", B({0x07, 0x00}))),
                    "empty identifier at offset 21"},
        // Lengths longer than the data: rejected before anything is allocated.
        DamagedCase{"OverlongLongString", Stream(Prop("S", B({0x0C}) + Le32(0xFFFFFFF0))),
                    "length 4294967280 exceeds the 2 bytes left at offset 15 (long string value"},
        DamagedCase{"OverlongUtf8String", Stream(Prop("S", B({0x14}) + Le32(0xFFFFFFF0))),
                    "length 4294967280 exceeds the 2 bytes left at offset 15 (UTF-8 string"},
        DamagedCase{"OverlongBinary", Stream(Prop("S", B({0x0A}) + Le32(0xFFFFFFF0))),
                    "length 4294967280 exceeds the 2 bytes left at offset 15 (binary value"},
        DamagedCase{"OverlongWideString", Stream(Prop("S", B({0x12}) + Le32(0xFFFFFFF0))),
                    "length 4294967280 exceeds the 2 bytes left at offset 15 (wide string"},
        // 0x80000001 units of 2 bytes: 2 bytes if the size were computed in 32 bits.
        DamagedCase{"WideStringCountWrapsIn32Bits",
                    Stream(Prop("S", B({0x12}) + Le32(0x80000001) + B({0x41, 0x00}))),
                    "length 2147483649 exceeds"},
        DamagedCase{"LengthOneMoreThanLeft", Raw("TPF0") + Short("TForm") + Short("F") +
                                                 Prop("S", B({0x14}) + Le32(3) + Raw("ab")),
                    "length 3 exceeds the 2 bytes left at offset 15"},
        // Text must be UTF-8.
        DamagedCase{"InvalidUtf8InString", Stream(Prop("Caption", B({0x06, 0x02, 0xC3, 0x28}))),
                    "Invalid UTF-8 at offset 22 (string value, property \"Caption\" of F)"},
        DamagedCase{"OverlongUtf8InUtf8String",
                    Stream(Prop("S", B({0x14}) + Le32(3) + B({'a', 0xC0, 0x80}))),
                    "Invalid UTF-8 at offset 20 (UTF-8 string value"},
        DamagedCase{"InvalidUtf8InClassName", Raw("TPF0") + B({0x02, 'T', 0xFF}) + B({0, 0, 0}),
                    "Invalid UTF-8 at offset 6 (class name"},
        DamagedCase{"InvalidUtf8InComponentName",
                    Raw("TPF0") + Short("TForm") + B({0x01, 0x80, 0, 0}),
                    "Invalid UTF-8 at offset 11 (component name"},
        DamagedCase{"InvalidUtf8InPropertyName", Stream(B({0x02, 'P', 0xE0}) + Str("x")),
                    "Invalid UTF-8 at offset 14 (property name"},
        DamagedCase{"InvalidUtf8InIdent", Stream(Prop("P", B({0x07, 0x03, 0xED, 0xA0, 0x80}))),
                    "Invalid UTF-8 at offset 16 (identifier"},
        DamagedCase{"InvalidUtf8InSetElement",
                    Stream(Prop("P", B({0x0B, 0x02, 0xF4, 0x90, 0x00}))),
                    "Invalid UTF-8 at offset 16 (set"},
        // Wide strings must be well-formed UTF-16.
        DamagedCase{"UnpairedHighSurrogateAtTheEnd",
                    Stream(Prop("W", B({0x12}) + Le32(2) + B({0x41, 0x00, 0x00, 0xD8}))),
                    "unpaired high surrogate 0xD800 at offset 21 (wide string value"},
        DamagedCase{"HighSurrogateBeforeANonSurrogate",
                    Stream(Prop("W", B({0x12}) + Le32(2) + B({0x00, 0xD8, 0x41, 0x00}))),
                    "unpaired high surrogate 0xD800 at offset 19"},
        DamagedCase{"TwoHighSurrogates",
                    Stream(Prop("W", B({0x12}) + Le32(2) + B({0xFF, 0xDB, 0x00, 0xD8}))),
                    "unpaired high surrogate 0xDBFF at offset 19"},
        DamagedCase{"LoneLowSurrogate",
                    Stream(Prop("W", B({0x12}) + Le32(1) + B({0x00, 0xDC}))),
                    "unpaired low surrogate 0xDC00 at offset 19"},
        // Nesting.
        DamagedCase{"ListsTooDeep", DeepLists(kDeep), "list nested deeper than 32 levels"},
        DamagedCase{"ComponentsTooDeep", DeepComponents(kDeep),
                    "component nested deeper than 32 levels"},
        DamagedCase{"CollectionsTooDeep", DeepCollections(kDeep),
                    "collection nested deeper than 32 levels"},
        DamagedCase{"HostileDeepLists", DeepLists(100000), "list nested deeper than 32 levels"},
        // Prefix byte.
        DamagedCase{"UnknownPrefixFlag", Child(B({0xF8})),
                    "unknown component prefix 0xF8 at offset 13 (component at offset 13 in F)"},
        DamagedCase{"ChildPositionNotAnInteger", Child(B({0xF2, 0x06, 0x01, 'x'})),
                    "child position of type 0x06 is not an integer at offset 14"},
        DamagedCase{"ChildPositionTruncated", Raw("TPF0") + Short("TForm") + Short("F") +
                                                  B({0x00, 0xF2, 0x03, 0x01}),
                    "unexpected end of data at offset 15 (child position: 2 bytes needed"},
        DamagedCase{"PrefixWithoutClassName", Raw("TPF0") + B({0xF1}),
                    "unexpected end of data at offset 5 (class name"},
        // Collections.
        DamagedCase{"CollectionItemWithoutMarker", Stream(Prop("C", B({0x0E, 0x06, 0x00}))),
                    "collection item starts with 0x06 (expected 0x01 or an integer order) at "
                    "offset 15"},
        DamagedCase{"CollectionOrderWithoutMarker", Stream(Prop("C", B({0x0E, 0x02, 0x05, 0x00}))),
                    "collection item does not start with 0x01 at offset 17"},
        DamagedCase{"CollectionItemPropertyNamed",
                    Stream(Prop("Items", B({0x0E, 0x01, 0x00, 0x01}) + Prop("Caption", B({0x2A})))),
                    "Unknown value type 0x2A at offset 30 (property \"Items[1].Caption\" of F)"}),
    CaseLabel<DamagedCase>);

// Hand-made damaged streams kept as files (they also seed the fuzzer).
TEST(Tpf0Fixtures, DamagedFilesThrowReadError)
{
    struct Case {
        const char* file;
        const char* message;
    };
    // The messages are shorter than in the in-memory cases and mostly leave out offsets, so a
    // fixture can be rebuilt with other names or sizes as long as it keeps its kind of damage.
    for (const Case& c : {
             Case{"bad_signature.tpf0", "bad signature"},
             Case{"truncated_caption.tpf0", "unexpected end of data"},
             Case{"unknown_value_type.tpf0", "Unknown value type 0x2A"},
             Case{"null_value.tpf0", "Unexpected null value 0x00"},
             Case{"overlong_utf8_length.tpf0", "length 4294967280 exceeds"},
             Case{"overlong_binary_length.tpf0", "length 4294967280 exceeds"},
             Case{"trailing_garbage.tpf0", "trailing data after the root component"},
             Case{"invalid_utf8_caption.tpf0", "Invalid UTF-8"},
             Case{"unpaired_surrogate.tpf0", "unpaired high surrogate"},
             Case{"too_deep.tpf0", "nested deeper than 32 levels"},
             Case{"bad_prefix.tpf0", "unknown component prefix 0xF8"},
         }) {
        const Bytes data = ReadBytes(std::string(POTOKI_FIXTURES_DIR) + "/" + c.file);
        // An empty stream is itself rejected with "bad signature", so without this check an empty
        // file could pass for the first case.
        ASSERT_FALSE(data.empty()) << c.file;
        const std::string message = ReadError(data);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.file << ": " << message;
    }
}

// Checks that the files are accepted, not what they contain; decoded values are compared in the
// parameterized tests above.
TEST(Tpf0Fixtures, ValidFilesRead)
{
    for (const char* file : {"all_types.tpf0", "prefixed_child.tpf0"}) {
        const Bytes data = ReadBytes(std::string(POTOKI_FIXTURES_DIR) + "/" + file);
        ASSERT_FALSE(data.empty()) << file;
        EXPECT_NO_THROW(tk::tpf0::Read(data)) << file;
    }
}

// ---- UTF-8 validation -----------------------------------------------------------------------

TEST(Tpf0Utf8, FindsTheFirstMalformedSequence)
{
    // The second field is the index of the byte where the first malformed sequence starts, or npos
    // when the whole text is well formed.
    struct Case {
        std::string text;
        std::size_t bad;
    };
    const std::size_t ok = std::string::npos;
    // The index points at the start of the sequence, not at the byte that breaks it: in E2 82 'x'
    // the error shows at byte 2, but the result is 0. It counts bytes, so after the two-byte "П" a
    // cut-off sequence is at 2. The text with a NUL is built with an explicit length, because a
    // plain literal would end at the NUL.
    for (const Case& c : {
             Case{"", ok}, Case{"plain ASCII", ok}, Case{"Потоки", ok},
             Case{"\xF0\x9F\x98\x80", ok},           // U+1F600
             Case{"\xF4\x8F\xBF\xBF", ok},           // U+10FFFF, the last code point
             Case{"\xEF\xBF\xBF", ok},               // U+FFFF
             Case{std::string("a\0b", 3), ok},       // NUL is a character like any other
             Case{"ab\x80", 2},                      // lone continuation byte
             Case{"\xC0\xAF", 0}, Case{"\xC1\xBF", 0},  // overlong two-byte forms
             Case{"\xE0\x80\xAF", 0},                // overlong three-byte form
             Case{"\xF0\x80\x80\xAF", 0},            // overlong four-byte form
             Case{"x\xED\xA0\x80", 1},               // surrogate U+D800
             Case{"\xED\xBF\xBF", 0},                // surrogate U+DFFF
             Case{"\xF4\x90\x80\x80", 0},            // above U+10FFFF
             Case{"\xF5\x80\x80\x80", 0}, Case{"\xFF", 0},
             Case{"П\xD0", 2},                       // sequence cut at the end
             Case{"\xE2\x82", 0}, Case{"\xE2\x82x", 0},  // cut, and interrupted
         }) {
        // The text is printed as hex since most of the malformed cases would be unreadable on a
        // console.
        EXPECT_EQ(tk::tpf0::FindInvalidUtf8(c.text), c.bad) << tpf0_dump::Hex(c.text);
    }
}

// ---- the writer -------------------------------------------------------------------------------

Bytes WrittenValue(const Value& value)
{
    // Encodes one value by writing a whole stream around it and cutting away the known parts. The
    // result starts with the type byte, so it can be compared with a hand-built value or passed
    // back to Prop.
    ComponentNode root;
    root.className = "TForm";
    root.name = "F";
    root.properties.push_back(Property{"P", value});
    const Bytes stream = tk::tpf0::Write(root);
    // What the writer has to put before the value: 4 + 6 + 2 + 2 = 14 bytes. These names must
    // match the ones set on the root above.
    const Bytes head = Raw("TPF0") + Short("TForm") + Short("F") + Short("P");
    // The end of the property list and the end of the empty child list.
    const Bytes tail = B({0x00, 0x00});
    EXPECT_GE(stream.size(), head.size() + tail.size());
    // Confirms that the bytes about to be cut off are the expected header; otherwise the remainder
    // would not be the value alone.
    EXPECT_EQ(Hex(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(head.size()))),
              Hex(head));
    // For the integer 0 the stream has 18 bytes, and cutting 14 in front and 2 behind leaves 02
    // 00.
    return Bytes(stream.begin() + static_cast<std::ptrdiff_t>(head.size()),
                 stream.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

// The default type is arbitrary for the writer, which chooses the encoding from the number.
Value IntegerValue(std::int64_t n, ValueType type = ValueType::Int32)
{
    Value v;
    v.type = type;
    v.integer = n;
    return v;
}

TEST(Tpf0Write, IntegerTakesTheSmallestTypeThatHoldsIt)
{
    struct Case {
        std::int64_t value;
        Bytes encoded;
    };
    // Held in 64 bits so that adding or subtracting 1 below gives the first value outside the
    // 32-bit range without overflowing.
    const std::int64_t i32max = std::numeric_limits<std::int32_t>::max();
    const std::int64_t i32min = std::numeric_limits<std::int32_t>::min();
    // Cases come in pairs on both sides of each limit: 127 fits in one byte and 128 needs two,
    // -128 fits and -129 does not. Negative numbers are stored in two's complement, low byte
    // first, so -129 is 0xFF7F and gives 7F FF.
    for (const Case& c : {
             Case{0, B({0x02, 0x00})},
             Case{-1, B({0x02, 0xFF})},
             Case{127, B({0x02, 0x7F})},
             Case{-128, B({0x02, 0x80})},
             Case{128, B({0x03, 0x80, 0x00})},
             Case{-129, B({0x03, 0x7F, 0xFF})},
             Case{-16, B({0x02, 0xF0})},
             Case{349, B({0x03, 0x5D, 0x01})},
             Case{32767, B({0x03, 0xFF, 0x7F})},
             Case{-32768, B({0x03, 0x00, 0x80})},
             Case{32768, B({0x04, 0x00, 0x80, 0x00, 0x00})},
             Case{-32769, B({0x04, 0xFF, 0x7F, 0xFF, 0xFF})},
             Case{i32max, B({0x04, 0xFF, 0xFF, 0xFF, 0x7F})},
             Case{i32min, B({0x04, 0x00, 0x00, 0x00, 0x80})},
             Case{i32max + 1, B({0x13, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00})},
             Case{i32min - 1, B({0x13, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF})},
             Case{std::numeric_limits<std::int64_t>::min(),
                  B({0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80})},
         }) {
        EXPECT_EQ(Hex(WrittenValue(IntegerValue(c.value))), Hex(c.encoded)) << c.value;
        // The stored type does not widen or narrow what is written.
        EXPECT_EQ(Hex(WrittenValue(IntegerValue(c.value, ValueType::Int64))), Hex(c.encoded))
            << c.value;
        // Here the stored type is too narrow for many of the numbers. 349 marked as Int8 must
        // still come out as 03 5D 01 and not be cut to one byte.
        EXPECT_EQ(Hex(WrittenValue(IntegerValue(c.value, ValueType::Int8))), Hex(c.encoded))
            << c.value;
    }
}

// The length in bytes picks the encoding: up to 255 it is type 0x06 with a one-byte length, above
// that type 0x14 with a four-byte length. The text type stored in the tree plays no part, so a
// wide string "Ж" is written as 06 02 and its two UTF-8 bytes.
TEST(Tpf0Write, TextIsUtf8ShortUpTo255BytesThenLong)
{
    struct Case {
        ValueType type;
        std::string text;
        Bytes head;  // type byte and length
    };
    const std::string a255(255, 'a');
    const std::string a256(256, 'a');
    // 127 two-byte letters and one more: 256 bytes but only 128 characters.
    std::string cyrillic;
    // 128 letters of two bytes make 256 bytes, one more than the short form can hold. A writer
    // that counted characters would wrongly choose the short form.
    for (int i = 0; i < 128; ++i) cyrillic += "Ж";
    for (const Case& c : {
             Case{ValueType::String, "", B({0x06, 0x00})},
             Case{ValueType::String, "Потоки", B({0x06, 0x0C})},
             Case{ValueType::String, a255, B({0x06, 0xFF})},
             Case{ValueType::String, a256, B({0x14, 0x00, 0x01, 0x00, 0x00})},
             Case{ValueType::Utf8String, "short", B({0x06, 0x05})},
             Case{ValueType::LString, a256, B({0x14, 0x00, 0x01, 0x00, 0x00})},
             Case{ValueType::WString, "Ж", B({0x06, 0x02})},
             Case{ValueType::String, cyrillic, B({0x14, 0x00, 0x01, 0x00, 0x00})},
         }) {
        Value v;
        v.type = c.type;
        v.text = c.text;
        // The text follows its length directly, with no terminator. The failure message gives its
        // size, because printing 256 letters would help nobody.
        EXPECT_EQ(Hex(WrittenValue(v)), Hex(c.head + Raw(c.text))) << c.text.size();
    }
}

TEST(Tpf0Write, OtherValueEncodings)
{
    struct Case {
        const char* label;
        Value value;
        Bytes encoded;
    };
    // Encoded as length-prefixed names closed by a zero byte, with no count in front.
    Value set;
    set.type = ValueType::Set;
    set.names = {"fsBold"};
    Value ident;
    ident.type = ValueType::Ident;
    ident.text = "RUSSIAN_CHARSET";
    Value yes;
    yes.type = ValueType::True;
    // Both booleans are written as a bare type byte, 0x09 or 0x08, with no data after it.
    Value no;
    no.type = ValueType::False;
    no.integer = 1;  // the type decides, not the payload
    Value one;
    one.type = ValueType::Extended;
    one.real = 1.0;
    Value binary;
    binary.type = ValueType::Binary;
    // The explicit length is needed because the first byte is NUL; without it the string would be
    // empty. Binary data need not be UTF-8, as the 0xFF shows.
    binary.text = std::string("\0\xFF", 2);
    Value list;
    list.type = ValueType::List;
    // Members keep their own type bytes, and a zero byte ends the list.
    list.items = {IntegerValue(1), ident};
    Value collection;
    collection.type = ValueType::Collection;
    // One item with a property and one without. The items are written as 01, the property, 00 and
    // then 01 00, and a last 00 ends the collection. No order number is written in front of the
    // markers.
    collection.collection = {{Property{"A", IntegerValue(2)}}, {}};
    for (const Case& c : {
             Case{"set", set, B({0x0B, 0x06, 'f', 's', 'B', 'o', 'l', 'd', 0x00})},
             Case{"ident", ident, Ident("RUSSIAN_CHARSET")},
             Case{"true", yes, B({0x09})},
             Case{"false", no, B({0x08})},
             Case{"extended", one, B({0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F})},
             Case{"binary", binary, B({0x0A, 0x02, 0, 0, 0, 0x00, 0xFF})},
             Case{"list", list, B({0x01}) + I8(1) + Ident("RUSSIAN_CHARSET") + B({0x00})},
             Case{"collection", collection,
                  B({0x0E, 0x01}) + Prop("A", I8(2)) + B({0x00, 0x01, 0x00, 0x00})},
         }) {
        EXPECT_EQ(Hex(WrittenValue(c.value)), Hex(c.encoded)) << c.label;
    }
}

// Reals go through the portable 80-bit encoding and come back as the same double.
TEST(Tpf0Write, ExtendedRoundTripsEveryKindOfDouble)
{
    // Includes the extremes on purpose. The smallest denormal double still lies within the
    // exponent range of the 80-bit format, so it must not be lost on the way there or back.
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -2.5,
                             0.1,
                             1e300,
                             -1e-300,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (const double d : values) {
        Value v;
        v.type = ValueType::Extended;
        v.real = d;
        // The bytes from the writer are placed into a hand-built stream, so the value passes
        // through both encoder and decoder.
        const ComponentNode root = tk::tpf0::Read(Stream(Prop("P", WrittenValue(v))));
        const double back = root.properties[0].value.real;
        // Compares bit patterns because == treats 0.0 and -0.0 as equal and would miss a lost
        // sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << d << " came back as " << back;
    }
    Value nan;
    nan.type = ValueType::Extended;
    // Tested apart from the others: NaN is unequal to itself, and it is enough that the result is
    // again a NaN, whatever its payload bits are.
    nan.real = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(
        tk::tpf0::Read(Stream(Prop("P", WrittenValue(nan)))).properties[0].value.real));
}

// A tree with every kind of value the writer produces, written and read back unchanged.
TEST(Tpf0Write, WriteThenReadKeepsEveryValueType)
{
    // The values are chosen in the form the writer itself would pick, or the byte comparison could
    // not hold: 300 needs int16, 70000 needs int32, 2^32 needs int64, and the 300-byte text needs
    // the long form. Types 0x0C and 0x12 are absent because the writer turns such strings into
    // 0x06 or 0x14. The child with an empty name shows that this is allowed and survives.
    const Bytes all = Stream(
        Prop("I8", I8(-5)) + Prop("I16", I16(300)) + Prop("I32", B({0x04}) + Le32(70000)) +
        Prop("I64", B({0x13, 0, 0, 0, 0, 1, 0, 0, 0})) +
        Prop("Ext", B({0x05, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0})) + Prop("Str", Str("Ж")) +
        Prop("Long", B({0x14}) + Le32(300) + Raw(std::string(300, 'x'))) +
        Prop("Id", Ident("fqDraft")) + Prop("F", B({0x08})) + Prop("T", B({0x09})) +
        Prop("Bin", B({0x0A}) + Le32(1) + B({0x00})) +
        Prop("Set", B({0x0B}) + Short("a") + Short("b") + B({0x00})) + Prop("Nil", B({0x0D})) +
        Prop("Coll", B({0x0E, 0x01}) + Prop("X", I8(1)) + B({0x00, 0x00})) +
        Prop("Sgl", B({0x0F, 0x00, 0x00, 0xC0, 0x3F})) +
        Prop("Cur", B({0x10, 1, 0, 0, 0, 0, 0, 0, 0})) +
        Prop("Date", B({0x11, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F})) +
        Prop("List", B({0x01}) + Str("x") + B({0x01, 0x00, 0x00})),
        Short("TEdit") + Short("") + B({0x00, 0x00}));
    const ComponentNode root = tk::tpf0::Read(all);
    const Bytes written = tk::tpf0::Write(root);
    EXPECT_EQ(Hex(written), Hex(all));
    // The trees are compared as well, which ties the second read to the first one and not just to
    // the bytes.
    EXPECT_EQ(tpf0_dump::Tree(tk::tpf0::Read(written)), tpf0_dump::Tree(root));
}

// A length byte of 0xF0 or more would read as a prefix: such a class name is written behind an
// empty prefix, so everything the reader accepts can be written back.
TEST(Tpf0Write, LongClassNameGoesBehindAPrefix)
{
    struct Case {
        std::size_t length;
        int flags;
        Bytes head;  // what the component starts with
    };
    // 239 is 0xEF, the longest length that cannot be taken for a prefix. At 240 the first 0xF0 is
    // the empty prefix and the second is the length. With flags set there is a prefix anyway, so
    // F1 F0 has no additional 0xF0 in front.
    for (const Case& c : {Case{239, 0, B({0xEF})}, Case{240, 0, B({0xF0, 0xF0})},
                          Case{255, 0, B({0xF0, 0xFF})}, Case{240, 1, B({0xF1, 0xF0})}}) {
        ComponentNode root;
        root.className = std::string(c.length, 'T');
        root.flags = static_cast<std::uint8_t>(c.flags);
        const Bytes written = tk::tpf0::Write(root);
        // ASSERT, because the slice below takes that many bytes after the signature.
        ASSERT_GT(written.size(), 4 + c.head.size());
        // Skips the four signature bytes; the root component starts right behind them.
        EXPECT_EQ(Hex(Bytes(written.begin() + 4,
                            written.begin() + 4 + static_cast<std::ptrdiff_t>(c.head.size()))),
                  Hex(c.head))
            << c.length;
        const ComponentNode back = tk::tpf0::Read(written);
        EXPECT_EQ(back.className, root.className);
        // The added prefix must not come back as a flag: for the plain long names the flags are
        // still 0 after reading.
        EXPECT_EQ(back.flags, c.flags);
    }
}

// One tree that cannot be stored, together with a part of the message the writer must give for it.
struct WriteErrorCase {
    const char* label;
    ComponentNode root;
    const char* message;
};

// Test names already say which case failed; print just the label.
void PrintTo(const WriteErrorCase& c, std::ostream* os) { *os << c.label; }

// A tree that can be stored when the given properties can. The cases below start from it and break
// one thing, so the error they get belongs to that thing.
ComponentNode Root(std::vector<Property> properties = {})
{
    ComponentNode root;
    root.className = "TForm";
    root.name = "F";
    root.properties = std::move(properties);
    return root;
}

// Sets the text without checking it, which is what lets the cases below build empty, overlong and
// malformed texts.
Value TextValue(ValueType type, std::string text)
{
    Value v;
    v.type = type;
    v.text = std::move(text);
    return v;
}

// Trees are assembled step by step here because most cases need several statements, which would
// not fit in a list of parameters. Messages are matched in part, and some include the "Cannot
// write property" opening to check that the property and component are named.
std::vector<WriteErrorCase> WriteErrorCases()
{
    std::vector<WriteErrorCase> cases;
    ComponentNode longName = Root();
    longName.name = std::string(256, 'n');
    cases.push_back({"ComponentName256", longName,
                     "the component name of 256 bytes is longer than 255 bytes"});
    ComponentNode longClass = Root();
    longClass.className = std::string(256, 'T');
    // With flags set, the class name is written behind a prefix. That makes lengths from 240 to
    // 255 readable but does not lift the limit of the one-byte length.
    longClass.flags = 0x1;
    cases.push_back({"ClassName256", longClass, "the class name of 256 bytes is longer"});
    ComponentNode noClass = Root();
    // An empty class name would be written as 0x00, which in a child list means the end of the
    // list. The component name, in contrast, may be empty.
    noClass.className.clear();
    cases.push_back({"EmptyClassName", noClass, "the class name is empty"});
    cases.push_back({"PropertyName256", Root({Property{std::string(256, 'p'), IntegerValue(1)}}),
                     "the property name of 256 bytes is longer than 255 bytes"});
    // Its length byte would be 0x00, and the reader would take that for the end of the property
    // list.
    cases.push_back({"EmptyPropertyName", Root({Property{"", IntegerValue(1)}}),
                     "the property name is empty"});
    // Identifiers have just the one-byte length. Unlike text, they cannot switch to a longer form
    // at 256 bytes, so the writer has to refuse.
    cases.push_back({"Ident256", Root({Property{"P", TextValue(ValueType::Ident,
                                                                std::string(256, 'i'))}}),
                     "Cannot write property \"P\" of F: the identifier of 256 bytes"});
    // Matches the reader, which rejects an identifier of length zero, so the writer does not
    // produce a stream that cannot be read back.
    cases.push_back({"EmptyIdent", Root({Property{"P", TextValue(ValueType::Ident, "")}}),
                     "the identifier is empty"});
    Value emptyElement;
    emptyElement.type = ValueType::Set;
    // The empty name would be stored as the zero byte that ends a set. It comes after a valid
    // element, so the check has to cover more than the first one.
    emptyElement.names = {"a", ""};
    cases.push_back({"EmptySetElement", Root({Property{"P", emptyElement}}),
                     "an empty set element cannot be stored"});
    Value null;
    // Its type byte is 0x00, the byte that ends lists. As a property value the reader rejects it
    // too.
    null.type = ValueType::Null;
    cases.push_back({"NullValue", Root({Property{"P", null}}), "a null value cannot be stored"});
    Value nullInList;
    nullInList.type = ValueType::List;
    // Inside a list the null would be read as the end of the list, and the bytes after it would be
    // misread.
    nullInList.items = {null};
    cases.push_back({"NullInList", Root({Property{"P", nullInList}}),
                     "a null value cannot be stored"});
    // The position in the message counts from zero: "ab" takes bytes 0 and 1, so the bad byte is
    // number 2.
    cases.push_back({"InvalidUtf8Text",
                     Root({Property{"Caption", TextValue(ValueType::String, "ab\xFF")}}),
                     "property \"Caption\" of F: the text is not valid UTF-8 (byte 2)"});
    ComponentNode badFlags = Root();
    // The reader accepts flags made of 1, 2 and 4. With 8 the prefix would be 0xF8, which it
    // rejects.
    badFlags.flags = 0x8;
    cases.push_back({"UnknownFlags", badFlags, "unknown prefix flags 0x08"});
    Value unknown;
    // 0x15 is the first number after the known value types, the same one the reader tests use.
    unknown.type = static_cast<ValueType>(0x15);
    cases.push_back({"UnknownType", Root({Property{"P", unknown}}), "unknown value type 0x15"});
    Value deep;
    deep.type = ValueType::List;
    // Starts with one list and wraps it limit - 1 times, which makes 32 lists. Together with the
    // root that is level 33, so the writer stops where the reader would.
    for (int i = 1; i < tk::tpf0::kMaxNesting; ++i) {
        Value outer;
        outer.type = ValueType::List;
        outer.items.push_back(deep);
        deep = outer;
    }
    cases.push_back({"ListsTooDeep", Root({Property{"P", deep}}),
                     "a list nested deeper than 32 levels"});
    ComponentNode inner = Root();
    inner.name = "Child";
    // C0 80 is an overlong form of NUL and thus malformed UTF-8, although it contains no byte that
    // is cut off.
    inner.properties = {Property{"Caption", TextValue(ValueType::String, "\xC0\x80")}};
    ComponentNode outer = Root();
    outer.children = {inner};
    // The message must name the component that owns the property, Child, and not the root F.
    cases.push_back({"ChildNamedInMessage", outer, "Cannot write property \"Caption\" of Child"});
    return cases;
}

class Tpf0WriteError : public testing::TestWithParam<WriteErrorCase> {};

TEST_P(Tpf0WriteError, ThrowsFilerError)
{
    // If Write succeeds or throws a read error, WriteError returns an empty string, so the search
    // below fails too.
    const std::string message = WriteError(GetParam().root);
    EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
}

// ValuesIn copies the cases, so the vector returned by the function may be a temporary.
INSTANTIATE_TEST_SUITE_P(
    Unstorable, Tpf0WriteError, testing::ValuesIn(WriteErrorCases()),
    CaseLabel<WriteErrorCase>);

}  // namespace
