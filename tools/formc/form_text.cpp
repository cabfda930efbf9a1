/*
 * Turns the text description of a form into a tree of component nodes, in one left-to-right pass
 * with no separate token stage. ParseFormText makes a Parser for the text and calls ParseFile,
 * which checks the encoding and then descends through components, their properties and the values
 * of those. The methods share one cursor (position, line, column) and one nesting depth, and each
 * takes up the text where the one before it stopped. The first mistake throws a FormTextError with
 * its place, so a caller gets a whole tree or none. While parsing, each value also gets the type
 * it is stored with, such as the narrowest integer that holds it.
 */
#include "tools/formc/form_text.h"

#include "toolkit/tpf0_text.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <set>
#include <system_error>

namespace formc {

namespace tpf0 = tk::tpf0;

FormTextError::FormTextError(int line, int column, const std::string& detail)
    : std::runtime_error(std::to_string(line) + ":" + std::to_string(column) + ": " + detail),
      line_(line),
      column_(column),
      detail_(detail)
{
}

namespace {

// Compares against plain ASCII ranges, so the locale has no say and a letter outside ASCII cannot
// start or continue a name.
bool IsIdentStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

// Returns -1 for a character that is no hexadecimal digit, so callers test for >= 0; zero is a
// valid digit.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}



// Tries the ranges from narrow to wide, so the order of the tests matters: -128 and 127 give Int8,
// 128 gives Int16, 40000 gives Int32. The sign counts, so $FF, which is 255, needs Int16.
tpf0::ValueType IntegerType(std::int64_t value)
{
    if (value >= std::numeric_limits<std::int8_t>::min() &&
        value <= std::numeric_limits<std::int8_t>::max())
        return tpf0::ValueType::Int8;
    if (value >= std::numeric_limits<std::int16_t>::min() &&
        value <= std::numeric_limits<std::int16_t>::max())
        return tpf0::ValueType::Int16;
    if (value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max())
        return tpf0::ValueType::Int32;
    return tpf0::ValueType::Int64;
}

// In bytes of UTF-8, not characters. Names and identifiers beyond it are refused (CheckShort),
// while a quoted string beyond it only changes its type (ParseValue).
constexpr std::size_t kMaxShortString = 255;

// A recursive-descent parser for one text, good for one run: the cursor and the depth are never
// reset. It only views the text, which must stay alive until ParseFile returns.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    tpf0::ComponentNode ParseFile()
    {
        // Comes before any parsing because the string code below copies bytes as they are and does
        // not check them again.
        CheckUtf8();
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // byte order mark: no column
        SkipSpace();
        const Mark start = Here();
        const std::string keyword = PeekWord();
        if (!IsComponentKeyword(keyword))
            Fail(start, "expected 'object' to start the form description");
        tpf0::ComponentNode root = ParseComponent();
        SkipSpace();
        // A file holds exactly one root component; only white space may follow its 'end'.
        if (pos_ < text_.size()) Fail(Here(), "unexpected text after the final 'end'");
        return root;
    }

private:
    // A saved cursor. Line and column travel with the position because they are counted on the
    // way, not worked out from it; Rewind puts all three back together.
    struct Mark {
        std::size_t pos;
        int line;
        int column;
    };

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int column_ = 1;
    // Components, lists and collections open at the cursor, counted together. Enter raises it and
    // the method that called Enter lowers it again.
    int depth_ = 0;

    Mark Here() const { return Mark{pos_, line_, column_}; }

    // Being noreturn, it lets a function that must return a value, such as ParseValue, end in a
    // call to it. It also means that code after a failed check can rely on what was checked.
    [[noreturn]] static void Fail(const Mark& at, const std::string& detail)
    {
        throw FormTextError(at.line, at.column, detail);
    }

    bool AtEnd() const { return pos_ >= text_.size(); }
    // Gives '\0' past the end, so looking ahead needs no bounds check. The text may hold a real
    // NUL as well, so code that must tell the two apart asks AtEnd.
    char Peek(std::size_t ahead = 0) const
    {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    // Must not be called at the end of the text, since it reads without a check. Moving byte by
    // byte through here keeps line and column right: a two-byte letter adds one column, a tab also
    // one, and only '\n' starts a new line, so "\r\n" counts as one break.
    void Advance()
    {
        const auto c = static_cast<unsigned char>(text_[pos_++]);
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else if ((c & 0xC0) != 0x80) {  // continuation bytes belong to the previous character
            ++column_;
        }
    }

    // Leaves the cursor alone when the text is valid. Otherwise it walks to the bad byte first,
    // only so that the error can name its line and column.
    void CheckUtf8()
    {
        const std::size_t bad = tpf0::FindInvalidUtf8(text_);
        if (bad == std::string_view::npos) return;
        while (pos_ < bad) Advance();
        Fail(Here(), "invalid UTF-8");
    }

    void SkipSpace()
    {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n'))
            Advance();
    }

    // Looks without moving the cursor. Empty when no identifier starts here, which includes a word
    // starting with a digit, such as "2nd".
    std::string PeekWord() const
    {
        std::size_t end = pos_;
        while (end < text_.size() && IsIdentChar(text_[end])) ++end;
        if (end == pos_ || !IsIdentStart(text_[pos_])) return {};
        return std::string(text_.substr(pos_, end - pos_));
    }

    static bool IsComponentKeyword(std::string_view word)
    {
        return tk::tpf0::EqualsAsciiNoCase(word, "object") || tk::tpf0::EqualsAsciiNoCase(word, "inherited") ||
               tk::tpf0::EqualsAsciiNoCase(word, "inline");
    }

    // Whether the word at the cursor is `keyword` used as a keyword (not a property named so).
    bool AtKeyword(std::string_view keyword) const
    {
        const std::string word = PeekWord();
        if (!tk::tpf0::EqualsAsciiNoCase(word, keyword)) return false;
        // Looks past blanks on the same line for what follows the word: "end = 5" and "end.Size =
        // 5" are properties, while "end" before a line break is the keyword.
        std::size_t next = pos_ + word.size();
        while (next < text_.size() && (text_[next] == ' ' || text_[next] == '\t')) ++next;
        return next >= text_.size() || (text_[next] != '=' && text_[next] != '.');
    }

    bool AtComponentKeyword() const
    {
        return AtKeyword("object") || AtKeyword("inherited") || AtKeyword("inline");
    }

    static bool IsKeyword(std::string_view word)
    {
        return IsComponentKeyword(word) || tk::tpf0::EqualsAsciiNoCase(word, "end");
    }

    // Takes keywords too, since the keywords themselves are consumed through it; `what` completes
    // the "expected ..." message.
    std::string Ident(const std::string& what)
    {
        const Mark at = Here();
        std::string word = PeekWord();
        if (word.empty()) Fail(at, "expected " + what);
        // An identifier is pure ASCII without line breaks, so its length in bytes is the number of
        // steps.
        for (std::size_t i = 0; i < word.size(); ++i) Advance();
        return word;
    }

    // An identifier that is not a keyword: a missing name must not swallow the next 'end'.
    std::string Name(const std::string& what)
    {
        if (IsKeyword(PeekWord())) Fail(Here(), "expected " + what);
        return Ident(what);
    }

    // identifier ('.' identifier)*
    std::string DottedIdent(const std::string& what)
    {
        std::string name = Ident(what);
        // The dot is taken only when a name follows it, so in "Font." the dot stays for the
        // caller, which reports it. Parts after a dot may be keywords, as in "Bar.End".
        while (Peek() == '.' && IsIdentStart(Peek(1))) {
            Advance();
            name += '.';
            name += Ident(what);
        }
        return name;
    }

    static void CheckShort(const Mark& at, const std::string& text, const std::string& what)
    {
        if (text.size() > kMaxShortString) {
            Fail(at, what + " is " + std::to_string(text.size()) +
                         " bytes long (at most 255 can be stored)");
        }
    }

    // Skips white space first, so that the error points at the character found in place of `c`,
    // not at the gap before it.
    void Expect(char c, const std::string& what)
    {
        SkipSpace();
        if (Peek() != c || AtEnd()) Fail(Here(), "expected " + what);
        Advance();
    }

    // Bounds the recursion, and with it the stack a deeply nested text can use. Each caller lowers
    // depth_ itself on its normal way out; after a failure nobody does, because the exception ends
    // the parse.
    void Enter(const Mark& at, const std::string& what)
    {
        if (++depth_ > tpf0::kMaxNesting) {
            Fail(at, what + " nested deeper than " + std::to_string(tpf0::kMaxNesting) +
                         " levels");
        }
    }

    tpf0::ComponentNode ParseComponent()
    {
        const Mark start = Here();
        Enter(start, "component");
        tpf0::ComponentNode node = ParseHeader();
        ParseBody(node, start);
        --depth_;
        return node;
    }

    // "object Name: TClass [position]", "inherited ...", "inline ..."; the name may be left out.
    tpf0::ComponentNode ParseHeader()
    {
        tpf0::ComponentNode node;
        const std::string keyword = Ident("'object'");
        if (tk::tpf0::EqualsAsciiNoCase(keyword, "inherited")) node.flags = tpf0::kFlagInherited;
        if (tk::tpf0::EqualsAsciiNoCase(keyword, "inline")) node.flags = tpf0::kFlagInline;
        SkipSpace();
        Mark nameAt = Here();
        // Whether this is the component's name or its class shows only at the next character: in
        // "object Button1: TButton" the ':' makes it the name, in "object TButton" it is the class
        // and the name stays empty.
        std::string first = Name("a component name or class name");
        SkipSpace();
        if (Peek() == ':') {
            Advance();
            SkipSpace();
            node.name = first;
            CheckShort(nameAt, node.name, "the component name");
            // Moved on to the class name, so that a class name that is too long is reported at its
            // own place.
            nameAt = Here();
            node.className = Name("a class name after ':'");
        } else {
            node.className = first;
        }
        CheckShort(nameAt, node.className, "the class name");
        SkipSpace();
        if (Peek() == '[') ParseChildPosition(node);
        return node;
    }

    void ParseChildPosition(tpf0::ComponentNode& node)
    {
        Advance();
        SkipSpace();
        const Mark at = Here();
        const std::int64_t position = Integer();
        if (position < std::numeric_limits<std::int32_t>::min() ||
            position > std::numeric_limits<std::int32_t>::max())
            Fail(at, "child position out of range");
        node.childPos = static_cast<std::int32_t>(position);
        // Added to the flags, not assigned: "inherited" or "inline" may have set one already.
        node.flags |= tpf0::kFlagChildPosition;
        Expect(']', "']' after the child position");
    }

    // Properties and children, in any order, up to the component's 'end'.
    void ParseBody(tpf0::ComponentNode& node, const Mark& start)
    {
        // For the message about a missing 'end' only; an unnamed component goes by its class.
        const std::string label = node.name.empty() ? node.className : node.name;
        // The property names met so far in this component, in lower case. Children have sets of
        // their own, so a child may repeat its parent's names.
        std::set<std::string> seen;
        for (;;) {
            SkipSpace();
            const Mark at = Here();
            if (AtEnd()) {
                Fail(at, "unexpected end of file: 'end' of " + label + " (opened at " +
                             std::to_string(start.line) + ":" + std::to_string(start.column) +
                             ") is missing");
            }
            // Keywords are tested before properties because they are identifiers too; AtKeyword
            // has already set aside a property that is named like one.
            if (AtKeyword("end")) {
                Ident("'end'");
                return;
            }
            if (AtComponentKeyword()) {
                node.children.push_back(ParseComponent());
                continue;
            }
            if (!IsIdentStart(Peek()))
                Fail(at, "expected a property, 'object' or 'end'");
            node.properties.push_back(ParseProperty(seen));
        }
    }

    tpf0::Property ParseProperty(std::set<std::string>& seen)
    {
        const Mark at = Here();
        tpf0::Property property;
        property.name = DottedIdent("a property name");
        CheckShort(at, property.name, "the property name");
        std::string key = property.name;
        // Names are compared without regard to ASCII case, so "Left" and "LEFT" in one component
        // clash; the node keeps the spelling as written.
        for (char& c : key) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (!seen.insert(key).second) Fail(at, "property " + property.name + " is set twice");
        Expect('=', "'=' after " + property.name);
        SkipSpace();
        property.value = ParseValue();
        return property;
    }

    // Chooses the kind of value by its first character. The caller has skipped white space
    // already; lists call back into this method for their items, and collections reach it through
    // ParseProperty.
    tpf0::Value ParseValue()
    {
        const Mark at = Here();
        tpf0::Value value;
        const char c = Peek();
        if (AtEnd()) Fail(at, "expected a value");
        const bool sign = c == '-' || c == '+';
        // A sign alone does not make a number: "-5" and "-$1F" go to Number, while "-x" ends as
        // "expected a value".
        if (IsDigit(c) || c == '$' || (sign && (IsDigit(Peek(1)) || Peek(1) == '$')))
            return Number();
        if (c == '\'' || c == '#') {
            value.text = String();
            // Measured after quotes and codes are resolved, in bytes: 255 give String, 256 give
            // Utf8String.
            value.type = value.text.size() <= kMaxShortString ? tpf0::ValueType::String
                                                              : tpf0::ValueType::Utf8String;
            return value;
        }
        if (IsIdentStart(c)) {
            // With the value left out, as in "Left =" before a line with "end", the keyword would
            // otherwise become the value and the component would lose its 'end'.
            if (IsKeyword(PeekWord())) Fail(at, "expected a value before '" + PeekWord() + "'");
            value.text = DottedIdent("a value");
            if (tk::tpf0::EqualsAsciiNoCase(value.text, "True") || tk::tpf0::EqualsAsciiNoCase(value.text, "False")) {
                const bool truth = tk::tpf0::EqualsAsciiNoCase(value.text, "True");
                value.type = truth ? tpf0::ValueType::True : tpf0::ValueType::False;
                value.integer = truth ? 1 : 0;
                // A boolean is told by its type and integer alone; its word is not kept.
                value.text.clear();
            } else {
                CheckShort(at, value.text, "the identifier");
                value.type = tpf0::ValueType::Ident;
            }
            return value;
        }
        switch (c) {
        case '[':
            return Set();
        case '(':
            return List();
        case '{':
            return Binary();
        case '<':
            return Collection();
        default:
            Fail(at, "expected a value");
        }
    }

    // [+-] digits | [+-] '$' hexdigits
    std::int64_t Integer()
    {
        const Mark at = Here();
        bool negative = false;
        if (Peek() == '-' || Peek() == '+') {
            negative = Peek() == '-';
            Advance();
        }
        const bool hex = Peek() == '$';
        if (hex) Advance();
        const std::size_t begin = pos_;
        while (!AtEnd() && (hex ? HexDigit(Peek()) >= 0 : IsDigit(Peek()))) Advance();
        if (pos_ == begin)
            Fail(at, hex ? "expected hexadecimal digits after '$'" : "expected an integer");
        std::uint64_t magnitude = 0;
        const auto result = std::from_chars(text_.data() + begin, text_.data() + pos_, magnitude,
                                            hex ? 16 : 10);
        // The negative side reaches one further: 2^63 is allowed after '-', but only 2^63 - 1
        // without it. The digits are read unsigned so that both fit.
        const std::uint64_t limit =
            negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
        if (result.ec != std::errc() || magnitude > limit) Fail(at, "integer out of range");
        // Catches digits that run into a name, such as "12px" or "$1G", at the offending
        // character.
        if (IsIdentChar(Peek())) Fail(Here(), "unexpected character in a number");
        if (!negative) return static_cast<std::int64_t>(magnitude);
        // The lowest value is returned by name, because 2^63 does not fit a signed 64-bit integer
        // and so cannot be converted first and negated after.
        return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(magnitude);
    }

    // Scans ahead without moving the cursor to tell a real from an integer; an integer is then
    // read from its start by Integer.
    tpf0::Value Number()
    {
        const Mark at = Here();
        // A real has a '.' followed by a digit, or an exponent, after its leading digits.
        std::size_t scan = pos_;
        if (scan < text_.size() && (text_[scan] == '-' || text_[scan] == '+')) ++scan;
        const bool hex = scan < text_.size() && text_[scan] == '$';
        while (!hex && scan < text_.size() && IsDigit(text_[scan])) ++scan;
        // "12.5" and "12e3" are reals. "12." is the integer 12 with the dot left over, and "12e"
        // counts as a real so that the missing exponent is what gets reported. Hexadecimal is
        // ruled out first, since the E in $1E5 is a digit.
        const bool real = !hex && scan < text_.size() &&
                          ((text_[scan] == '.' && scan + 1 < text_.size() &&
                            IsDigit(text_[scan + 1])) ||
                           text_[scan] == 'e' || text_[scan] == 'E');
        tpf0::Value value;
        if (!real) {
            value.integer = Integer();
            value.type = IntegerType(value.integer);
            return value;
        }
        std::size_t begin = pos_;
        if (Peek() == '+') begin = pos_ + 1;  // from_chars takes no '+'
        std::size_t end = scan;
        if (text_[end] == '.') {
            ++end;
            while (end < text_.size() && IsDigit(text_[end])) ++end;
        }
        if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
            ++end;
            if (end < text_.size() && (text_[end] == '-' || text_[end] == '+')) ++end;
            const std::size_t digits = end;
            while (end < text_.size() && IsDigit(text_[end])) ++end;
            if (end == digits) Fail(at, "expected digits in the exponent");
        }
        double real_value = 0;
        const auto result =
            std::from_chars(text_.data() + begin, text_.data() + end, real_value);
        // from_chars must succeed and use up exactly the text scanned above; 1e999, too large for
        // a double, fails here.
        if (result.ec != std::errc() || result.ptr != text_.data() + end)
            Fail(at, "real number out of range");
        while (pos_ < end) Advance();
        if (IsIdentChar(Peek())) Fail(Here(), "unexpected character in a number");
        value.type = tpf0::ValueType::Extended;
        value.real = real_value;
        return value;
    }

    // Quoted pieces and #codes, joined directly or with '+' (also across lines).
    std::string String()
    {
        std::string text;
        for (;;) {
            StringPieces(text);
            const Mark before = Here();
            SkipSpace();
            if (Peek() != '+') {
                // Not a continuation: leave the cursor where the string ended.
                Rewind(before);
                return text;
            }
            Advance();
            SkipSpace();
            if (Peek() != '\'' && Peek() != '#') Fail(Here(), "expected a string after '+'");
        }
    }

    void Rewind(const Mark& mark)
    {
        pos_ = mark.pos;
        line_ = mark.line;
        column_ = mark.column;
    }

    // Appends pieces that touch each other, with no blanks between: 'A'#66'C' gives "ABC".
    void StringPieces(std::string& text)
    {
        while (Peek() == '\'' || Peek() == '#') {
            const Mark at = Here();
            if (Peek() == '\'') {
                Advance();
                for (;;) {
                    // A string cannot run over a line break, so a forgotten quote is reported on
                    // its own line, at the place where the piece opened.
                    if (AtEnd() || Peek() == '\n' || Peek() == '\r')
                        Fail(at, "unterminated string");
                    if (Peek() == '\'') {
                        Advance();
                        // Two quotes in a row stand for one: in 'it''s' the first is skipped, the
                        // second is seen here and appended below, giving "it's". A quote followed
                        // by anything else closes the piece.
                        if (Peek() != '\'') break;
                    }
                    text.push_back(Peek());
                    Advance();
                }
            } else {
                Advance();
                const bool hex = Peek() == '$';
                if (hex) Advance();
                const std::size_t begin = pos_;
                while (!AtEnd() && (hex ? HexDigit(Peek()) >= 0 : IsDigit(Peek()))) Advance();
                std::uint32_t code = 0;
                const auto result = std::from_chars(text_.data() + begin, text_.data() + pos_,
                                                    code, hex ? 16 : 10);
                // Tested before the conversion's result, so that a bare '#' gets this message and
                // not the one about the range.
                if (pos_ == begin) Fail(at, "expected a character code after '#'");
                const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
                // UTF-8 has no form for surrogates, so a character beyond 0xFFFF is written as one
                // code, #$1F600, and not as the pair #$D83D#$DE00. A number too big for 32 bits
                // shows up in result.ec.
                if (result.ec != std::errc() || code > 0x10FFFF || surrogate)
                    Fail(at, "character code out of range");
                tk::tpf0::AppendUtf8(text, code);
            }
        }
    }

    tpf0::Value Set()
    {
        tpf0::Value value;
        value.type = tpf0::ValueType::Set;
        Advance();  // '['
        SkipSpace();
        // The empty set is dealt with up front, because the loop below insists on an element after
        // each ',': "[a, ]" is an error.
        if (Peek() == ']') {
            Advance();
            return value;
        }
        for (;;) {
            SkipSpace();
            const Mark at = Here();
            std::string element = Name("a set element");
            CheckShort(at, element, "the set element");
            // Elements are kept in the order written, and a repeated one is kept twice.
            value.names.push_back(std::move(element));
            SkipSpace();
            if (Peek() == ']') {
                Advance();
                return value;
            }
            if (Peek() != ',' || AtEnd()) Fail(Here(), "expected ',' or ']' in a set");
            Advance();
        }
    }

    // Items follow one another with only white space between them, as in (1 2 'x'), may be of
    // mixed kinds and may be lists themselves. A missing ')' is reported where the list opened,
    // not at the end of the file.
    tpf0::Value List()
    {
        const Mark start = Here();
        Enter(start, "list");
        tpf0::Value value;
        value.type = tpf0::ValueType::List;
        Advance();  // '('
        for (;;) {
            SkipSpace();
            if (AtEnd()) Fail(start, "unterminated list: ')' is missing");
            if (Peek() == ')') break;
            value.items.push_back(ParseValue());
        }
        Advance();
        --depth_;
        return value;
    }

    // Two digits make a byte, the high half first: "4A" sets high to 4, then stores 4 << 4 | 10,
    // which is 0x4A. White space may stand anywhere, even between the halves, so long data can be
    // broken into lines.
    tpf0::Value Binary()
    {
        const Mark start = Here();
        tpf0::Value value;
        value.type = tpf0::ValueType::Binary;
        Advance();  // '{'
        int high = -1;
        for (;;) {
            SkipSpace();
            if (AtEnd()) Fail(start, "unterminated binary value: '}' is missing");
            if (Peek() == '}') break;
            const int digit = HexDigit(Peek());
            if (digit < 0) Fail(Here(), "expected a hexadecimal digit in a binary value");
            if (high < 0) {
                high = digit;
            } else {
                value.text.push_back(static_cast<char>(high << 4 | digit));
                high = -1;
            }
            Advance();
        }
        // A half byte is left over: "{4A5}" stores 0x4A and fails on the 5.
        if (high >= 0) Fail(Here(), "odd number of hexadecimal digits in a binary value");
        Advance();
        return value;
    }

    // Reads "<item ... end item ... end>". Each item is a bare list of properties, with no name,
    // class or child components; "<>" is an empty collection.
    tpf0::Value Collection()
    {
        const Mark start = Here();
        Enter(start, "collection");
        tpf0::Value value;
        value.type = tpf0::ValueType::Collection;
        Advance();  // '<'
        for (;;) {
            SkipSpace();
            if (AtEnd()) Fail(start, "unterminated collection: '>' is missing");
            if (Peek() == '>') break;
            const Mark itemAt = Here();
            if (!AtKeyword("item")) Fail(itemAt, "expected 'item' or '>' in a collection");
            Ident("'item'");
            std::vector<tpf0::Property> properties;
            // New for each item, so items may set the same properties but one item may not set a
            // property twice.
            std::set<std::string> seen;
            for (;;) {
                SkipSpace();
                if (AtEnd()) Fail(itemAt, "unterminated item: 'end' is missing");
                if (AtKeyword("end")) {
                    Ident("'end'");
                    break;
                }
                if (!IsIdentStart(Peek()))
                    Fail(Here(), "expected a property or 'end' in an item");
                properties.push_back(ParseProperty(seen));
            }
            value.collection.push_back(std::move(properties));
        }
        Advance();
        --depth_;
        return value;
    }
};

}  // namespace

// Throws FormTextError at the first mistake.
tk::tpf0::ComponentNode ParseFormText(std::string_view text)
{
    return Parser(text).ParseFile();
}

}  // namespace formc
