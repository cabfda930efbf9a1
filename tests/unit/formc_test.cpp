// The form compiler: the text parser (the real Unit1.form, every value syntax, malformed texts
// with their line:column) and the formc tool itself (exit codes, messages, no half-written
// output).
#include "case_label.h"
#include "test_files.h"
#include "tpf0_dump.h"

#include "toolkit/tpf0.h"
#include "tools/formc/form_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>

#include <cstdlib>
#include <sys/wait.h>

namespace {

using tk::tpf0::ComponentNode;

// The path is built from the source directory compiled into the test, so the result does not
// depend on the directory the test is started from. It names the text; the compiled stream is
// reached through POTOKI_REAL_FORM instead.
std::filesystem::path RealFormText()
{
    return std::filesystem::path(POTOKI_SOURCE_DIR) / "mainwindow" / "Unit1.form";
}

// ---- the real form text ---------------------------------------------------------------------

// A stored value written back in the form text's own notation, as the text states it.
std::string AsStated(const tk::tpf0::Value& value)
{
    using tk::tpf0::ValueType;
    // Each branch has to write exactly what kRealFormAsStated holds, since the two are compared as
    // whole strings, spaces and quotes included.
    switch (value.type) {
    case ValueType::Int8:
    case ValueType::Int16:
    case ValueType::Int32:
    // The four widths print alike, so this notation cannot tell an Int8 from an Int16. The width
    // chosen for a number is checked by the FormTextValue cases, whose dump names the type.
    case ValueType::Int64: return std::to_string(value.integer);
    case ValueType::String:
    case ValueType::Utf8String: {
        std::string quoted = "'";
        // A quote inside the text is doubled, as the form text requires: the stored text it's
        // comes out as 'it''s'.
        for (const char c : value.text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        return quoted + "'";
    }
    case ValueType::Ident: return value.text;
    case ValueType::False: return "False";
    case ValueType::True: return "True";
    case ValueType::Set: {
        std::string set = "[";
        // The separator goes before every element but the first, so two names give [fsBold,
        // fsItalic], one gives [fsBold] and none gives [].
        for (std::size_t i = 0; i < value.names.size(); ++i) set += (i ? ", " : "") + value.names[i];
        return set + "]";
    }
    // A type without a notation here yields a phrase that matches no line of the expected text, so
    // the comparison fails and its message shows the type's number.
    default: return "(a value of type " + std::to_string(static_cast<int>(value.type)) + ")";
    }
}

// Writes the component's header line, then its properties two spaces deeper, then calls itself for
// the children with that same deeper indent. Only names, classes, properties and children are
// written, so a difference in header flags or child position would not show here.
std::string AsStated(const ComponentNode& node, const std::string& indent = "")
{
    std::string text = indent + node.name + ": " + node.className + "\n";
    for (const auto& property : node.properties)
        text += indent + "  " + property.name + " = " + AsStated(property.value) + "\n";
    // Children come after all the properties of their parent, whatever order a source text mixes
    // them in; the expected text is laid out the same way.
    for (const ComponentNode& child : node.children) text += AsStated(child, indent + "  ");
    return text;
}

// What the program's form text states, written out by hand: the compiled stream, read back, must
// hold exactly these components, properties and values, in this order.
constexpr const char* kRealFormAsStated = R"(Form1: TForm1
  Left = 349
  Height = 138
  Top = 262
  Width = 233
  Caption = 'Потоки'
  ClientHeight = 138
  ClientWidth = 233
  LCLVersion = '1.6.0.4'
  Edit1: TEdit
    Left = 80
    Height = 23
    Top = 40
    Width = 144
    TabOrder = 0
  Label1: TLabel
    Left = 11
    Height = 20
    Top = 40
    Width = 65
    Caption = 'Результат'
    Font.CharSet = RUSSIAN_CHARSET
    Font.Height = -16
    Font.Name = 'Arial Narrow'
    Font.Pitch = fpVariable
    Font.Quality = fqDraft
    Font.Style = [fsBold]
    ParentColor = False
    ParentFont = False
  Button1: TButton
    Left = 64
    Height = 25
    Top = 88
    Width = 104
    Caption = 'Старт потока'
    OnClick = Button1Click
    TabOrder = 1
)";

// Decodes the compiled stream and compares it with the handwritten text. The form's own text is
// not read here, so an error made by both the parser and the stream writer cannot hide by
// cancelling out.
TEST(FormText, CompiledRealFormHoldsWhatItsTextStates)
{
    // Every line AsStated writes ends in a line break, the last one too, which is why the raw
    // literal closes on a line of its own.
    EXPECT_EQ(AsStated(tk::tpf0::Read(ReadBytes(POTOKI_REAL_FORM))), kRealFormAsStated);
}

// Parses the text directly, without the tool or a stream in between, so a failure here points at
// the parser.
TEST(FormText, RealFormHasTheWindowAndItsThreeControlsInOrder)
{
    const ComponentNode root = formc::ParseFormText(ReadText(RealFormText()));
    EXPECT_EQ(root.name, "Form1");
    EXPECT_EQ(root.className, "TForm1");
    // The children are joined into one string so that a missing, extra or misplaced control shows
    // in a single message. Each entry leaves a trailing space, which the expected string repeats.
    std::string names;
    for (const ComponentNode& child : root.children)
        names += child.name + ":" + child.className + " ";
    EXPECT_EQ(names, "Edit1:TEdit Label1:TLabel Button1:TButton ");
    // The result box starts empty: no Text is stored.
    for (const auto& property : root.children[0].properties) EXPECT_NE(property.name, "Text");
}

// ---- value syntax ---------------------------------------------------------------------------

struct ValueCase {
    // The label tells the cases apart in test names and messages. GoogleTest accepts only letters,
    // digits and underscores in such names and refuses duplicates, so a new label should keep to
    // that form.
    const char* label;
    // The text is pasted in unchanged, so it may span several lines, as the list, binary and
    // collection cases do.
    std::string text;    // what follows "P = "
    // The dump starts with the stored type, so a correct number in the wrong width still fails:
    // 349 must read int16 349, not int32 349.
    std::string dumped;  // tpf0_dump::Value of the parsed value
};

// Test names already say which case failed; print just the label.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }

// The empty class gives the table below a suite of its own; GoogleTest ties the parameters to the
// tests by this name.
class FormTextValue : public testing::TestWithParam<ValueCase> {};

// Wraps the value in the smallest form that can hold it, one component with the single property P.
// The line break before the final end keeps that keyword apart from the value.
TEST_P(FormTextValue, Parses)
{
    const ComponentNode root =
        formc::ParseFormText("object F: TForm\n  P = " + GetParam().text + "\nend\n");
    // This has to be a fatal check, because the next line takes the first property without looking
    // at the count.
    ASSERT_EQ(root.properties.size(), 1u);
    EXPECT_EQ(tpf0_dump::Value(root.properties[0].value), GetParam().dumped);
}

// The integer cases sit on the edges of each width: -128 still fits int8 while 128 needs int16,
// and -32769 and 2147483648 each lie one past the next limit. Hexadecimal follows the same rule by
// value, so $FF is 255 and takes int16. Character codes are Unicode code points: #1055#1086 gives
// two Cyrillic letters, and #$1F600 becomes four bytes of UTF-8. A string of 256 bytes changes
// type, being one byte longer than a single length byte can count.
INSTANTIATE_TEST_SUITE_P(
    Syntax, FormTextValue,
    testing::Values(
        ValueCase{"Int8", "-16", "int8 -16"},
        ValueCase{"Int8Low", "-128", "int8 -128"},
        ValueCase{"Int16", "128", "int16 128"},
        ValueCase{"Int16Left", "349", "int16 349"},
        ValueCase{"Int32", "-32769", "int32 -32769"},
        ValueCase{"Int64", "2147483648", "int64 2147483648"},
        ValueCase{"Int64Max", "9223372036854775807", "int64 9223372036854775807"},
        ValueCase{"Int64Min", "-9223372036854775808", "int64 -9223372036854775808"},
        ValueCase{"PlusSign", "+5", "int8 5"},
        ValueCase{"Hex", "$FF", "int16 255"},
        ValueCase{"NegativeHex", "-$10", "int8 -16"},
        ValueCase{"Real", "1.5", "extended 1.5"},
        ValueCase{"RealExponent", "-2.5e3", "extended -2500"},
        ValueCase{"RealNoFraction", "1E-2", "extended 0.01"},
        ValueCase{"String", "'Потоки'", "string 'Потоки'"},
        ValueCase{"EmptyString", "''", "string ''"},
        ValueCase{"QuoteInString", "'it''s'", "string 'it's'"},
        ValueCase{"OnlyAQuote", "''''", "string '''"},
        ValueCase{"CharacterCodes", "'a'#13#10'b'", "string 'a\r\nb'"},
        ValueCase{"CyrillicCodes", "#1055#1086", "string 'По'"},
        ValueCase{"HexCode", "#$41#$1F600", "string 'A\xF0\x9F\x98\x80'"},
        ValueCase{"Concatenation", "'Пото' + 'ки'", "string 'Потоки'"},
        ValueCase{"ConcatenationAcrossLines", "'Старт '\n    + 'потока'", "string 'Старт потока'"},
        ValueCase{"LongString", "'" + std::string(256, 'x') + "'",
                  "utf8 '" + std::string(256, 'x') + "'"},
        ValueCase{"True", "True", "true 1"},
        ValueCase{"FalseAnyCase", "FALSE", "false 0"},
        ValueCase{"Ident", "RUSSIAN_CHARSET", "ident RUSSIAN_CHARSET"},
        ValueCase{"Handler", "Button1Click", "ident Button1Click"},
        ValueCase{"DottedIdent", "Form1.Edit1", "ident Form1.Edit1"},
        ValueCase{"IdentStartingWithTrue", "TrueType", "ident TrueType"},
        ValueCase{"EmptySet", "[]", "set []"},
        ValueCase{"Set", "[fsBold]", "set [fsBold]"},
        ValueCase{"SetOfTwo", "[ fsBold ,fsItalic ]", "set [fsBold, fsItalic]"},
        ValueCase{"List", "(1 'a' x (2))", "list (int8 1, string 'a', ident x, list (int8 2))"},
        ValueCase{"EmptyList", "( )", "list ()"},
        ValueCase{"Binary", "{0A1b\n    FF}", "binary {0A1BFF}"},
        ValueCase{"Collection", "<\n    item\n      Caption = 'x'\n      Width = 10\n    end\n"
                                "    item\n    end>",
                  "collection < item { Caption = string 'x'; Width = int8 10 } item { } >"}),
    CaseLabel<ValueCase>);

// Compares whole trees, so header flags, child positions and nesting are checked together. In the
// dump, inherited shows as 1, a position in brackets as 2 and inline as 4, and they add up: an
// inherited component with a position has flags 3.
TEST(FormText, ComponentHeaders)
{
    struct Case {
        std::string text;
        // The dump leaves the flags out when there are none, so a plain object header shows just
        // its name and class.
        std::string tree;
    };
    // The cases also fix what the parser must tolerate: a header with a class and no name,
    // keywords in any letter case, and a whole form on one line, since line breaks only separate
    // words.
    for (const Case& c : {
             Case{"object F: TForm\nend", "F: TForm\n"},
             Case{"inherited F: TForm\nend", "F: TForm flags 1\n"},
             Case{"inline F: TFrame\nend", "F: TFrame flags 4\n"},
             Case{"object TForm\nend", ": TForm\n"},
             Case{"object B: TButton [3]\nend", "B: TButton flags 2 [3]\n"},
             Case{"inherited B: TButton [-1]\nend", "B: TButton flags 3 [-1]\n"},
             Case{"OBJECT F:TForm Left=1 END", "F: TForm\n  Left = int8 1\n"},
             // A byte order mark, CRLF line ends and tabs are fine.
             Case{"\xEF\xBB\xBFobject F: TForm\r\n\tLeft = 1\r\nend\r\n",
                  "F: TForm\n  Left = int8 1\n"},
             // Properties and children interleave; both keep their order.
             Case{"object F: TForm\n object A: TA\n end\n Left = 1\n object B: TB\n Top = 2\n end\n"
                  "end",
                  "F: TForm\n  Left = int8 1\n  A: TA\n  B: TB\n    Top = int8 2\n"},
             // Keywords can still be property names when followed by '=' or '.'.
             Case{"object F: TForm\n  End = 1\n  Object.Inline = 2\nend",
                  "F: TForm\n  End = int8 1\n  Object.Inline = int8 2\n"},
         }) {
        // The source text is added to the message because all cases share this one line and a
        // failure would not otherwise say which input caused it.
        EXPECT_EQ(tpf0_dump::Tree(formc::ParseFormText(c.text)), c.tree) << c.text;
    }
}

// ---- malformed texts ------------------------------------------------------------------------

struct MalformedCase {
    const char* label;
    std::string text;
    // Lines count from 1. An error at the end of a text that closes with a line break falls on the
    // following line, so a two-line text without its end is reported at 3:1.
    int line;
    // Columns count from 1 too. For a construct that is never closed, such as a string, list or
    // item, the position is where it opens; for a wrong or missing word it is where the next word
    // stands.
    int column;
    // Matched anywhere in the message, so a case can state only the part that matters to it.
    const char* detail;  // a part of the message
};

// Test names already say which case failed; print just the label.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.label; }

class FormTextMalformed : public testing::TestWithParam<MalformedCase> {};

// The parser must throw FormTextError with the right position. An exception of another type is not
// caught here and fails the test as well.
TEST_P(FormTextMalformed, ReportsLineAndColumn)
{
    const MalformedCase& c = GetParam();
    try {
        formc::ParseFormText(c.text);
        // Reached only when the parser accepts the malformed text; without this line such a case
        // would pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const formc::FormTextError& e) {
        EXPECT_EQ(e.Line(), c.line) << e.what();
        EXPECT_EQ(e.Column(), c.column) << e.what();
        EXPECT_NE(e.Detail().find(c.detail), std::string::npos) << e.what();
        // Pins the full form of what(), position first: 2:8: expected '=' after Left. The detail
        // alone carries no position, so a caller can put a file name and its own wording around
        // the parts.
        EXPECT_EQ(std::string(e.what()),
                  std::to_string(c.line) + ":" + std::to_string(c.column) + ": " + e.Detail());
    }
}

// Builds a chain of components, each the only child of the one before. Nested(2) gives the headers
// of C0 and C1 followed by two end lines. With one header on each line, the component at depth n
// stands on line n.
std::string Nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += "object C" + std::to_string(i) + ": TC\n";
    for (int i = 0; i < depth; ++i) text += "end\n";
    return text;
}

const std::string kHead = "object F: TForm\n";

// Positions can be counted by hand. In the line "  Left 349" the name fills columns 3 to 6 and the
// number starts at 8, where '=' was expected. Code 55296 is the first surrogate and $110000 is one
// past the last Unicode code point. The names that are too long have 256 bytes, one above what a
// length byte holds. For nested lists the first parenthesis is at column 7 and the error falls on
// the 32nd, at 38, which is the 33rd level when the component around it is counted.
INSTANTIATE_TEST_SUITE_P(
    Texts, FormTextMalformed,
    testing::Values(
        MalformedCase{"Empty", "", 1, 1, "expected 'object'"},
        MalformedCase{"NotAnObject", "\n  Left = 1\n", 2, 3, "expected 'object'"},
        MalformedCase{"MissingEnd", kHead + "  Left = 1\n", 3, 1,
                      "'end' of F (opened at 1:1) is missing"},
        MalformedCase{"MissingChildEnd", kHead + "  object E: TEdit\nend\n", 4, 1,
                      "'end' of F (opened at 1:1) is missing"},
        MalformedCase{"MissingEquals", kHead + "  Left 349\nend\n", 2, 8,
                      "expected '=' after Left"},
        MalformedCase{"MissingValue", kHead + "  Left =\nend\n", 3, 1,
                      "expected a value before 'end'"},
        MalformedCase{"BadValue", kHead + "  Left = @\nend\n", 2, 10, "expected a value"},
        MalformedCase{"UnterminatedString", kHead + "  Caption = 'abc\nend\n", 2, 13,
                      "unterminated string"},
        MalformedCase{"UnterminatedSecondPiece", kHead + "  Caption = 'a'#65'b\nend\n", 2, 19,
                      "unterminated string"},
        MalformedCase{"PlusWithoutString", kHead + "  Caption = 'a' +\nend\n", 3, 1,
                      "expected a string after '+'"},
        MalformedCase{"IntegerTooLarge", kHead + "  Left = 9223372036854775808\nend\n", 2, 10,
                      "integer out of range"},
        MalformedCase{"IntegerTooSmall", kHead + "  Left = -9223372036854775809\nend\n", 2, 10,
                      "integer out of range"},
        MalformedCase{"LettersAfterDigits", kHead + "  Left = 12px\nend\n", 2, 12,
                      "unexpected character in a number"},
        MalformedCase{"HexWithoutDigits", kHead + "  Left = $\nend\n", 2, 10,
                      "expected hexadecimal digits after '$'"},
        MalformedCase{"ExponentWithoutDigits", kHead + "  Left = 1.5e\nend\n", 2, 10,
                      "expected digits in the exponent"},
        MalformedCase{"SurrogateCode", kHead + "  Caption = #55296\nend\n", 2, 13,
                      "character code out of range"},
        MalformedCase{"CodeAboveUnicode", kHead + "  Caption = #$110000\nend\n", 2, 13,
                      "character code out of range"},
        MalformedCase{"CodeWithoutDigits", kHead + "  Caption = #x\nend\n", 2, 13,
                      "expected a character code after '#'"},
        MalformedCase{"UnclosedSet", kHead + "  Font.Style = [fsBold\nend\n", 3, 1,
                      "expected ',' or ']' in a set"},
        MalformedCase{"SetWithoutComma", kHead + "  Font.Style = [fsBold fsItalic]\nend\n", 2, 24,
                      "expected ',' or ']' in a set"},
        MalformedCase{"SetWithNumber", kHead + "  Font.Style = [1]\nend\n", 2, 17,
                      "expected a set element"},
        MalformedCase{"UnclosedList", kHead + "  Items = (1 2\n", 2, 11,
                      "unterminated list: ')' is missing"},
        MalformedCase{"OddBinary", kHead + "  Data = {ABC}\nend\n", 2, 14,
                      "odd number of hexadecimal digits"},
        MalformedCase{"BadBinaryDigit", kHead + "  Data = {AG}\nend\n", 2, 12,
                      "expected a hexadecimal digit"},
        MalformedCase{"ItemWithoutKeyword", kHead + "  Items = <\n    Caption = 'x'\n  >\nend\n",
                      3, 5, "expected 'item' or '>'"},
        MalformedCase{"UnclosedItem", kHead + "  Items = <\n    item\n", 3, 5,
                      "unterminated item: 'end' is missing"},
        MalformedCase{"DuplicateProperty", kHead + "  Left = 1\n  left = 2\nend\n", 3, 3,
                      "property left is set twice"},
        MalformedCase{"TextAfterTheEnd", kHead + "end\nobject G: TForm\nend\n", 3, 1,
                      "unexpected text after the final 'end'"},
        MalformedCase{"MissingName", "object : TForm\nend\n", 1, 8,
                      "expected a component name or class name"},
        MalformedCase{"MissingClass", "object F:\nend\n", 2, 1, "expected a class name after ':'"},
        MalformedCase{"UnclosedChildPosition", "object F: TForm [2\nend\n", 2, 1,
                      "expected ']' after the child position"},
        MalformedCase{"StrayCharacter", kHead + "  ; Left = 1\nend\n", 2, 3,
                      "expected a property, 'object' or 'end'"},
        // Columns count characters, not bytes: 'Пот' is three columns.
        MalformedCase{"InvalidUtf8", kHead + "  Caption = 'Пот\xFF'\nend\n", 2, 17,
                      "invalid UTF-8"},
        MalformedCase{"ErrorAfterCyrillic", kHead + "  Caption = 'Потоки' @\nend\n", 2, 22,
                      "expected a property, 'object' or 'end'"},
        MalformedCase{"TabIsOneColumn", kHead + "\tLeft 1\nend\n", 2, 7, "expected '='"},
        MalformedCase{"PropertyNameTooLong",
                      kHead + "  P" + std::string(255, 'x') + " = 1\nend\n", 2, 3,
                      "the property name is 256 bytes long"},
        MalformedCase{"IdentTooLong", kHead + "  P = x" + std::string(255, 'x') + "\nend\n", 2, 7,
                      "the identifier is 256 bytes long"},
        MalformedCase{"ClassNameTooLong", "object F: T" + std::string(255, 'x') + "\nend\n", 1, 11,
                      "the class name is 256 bytes long"},
        MalformedCase{"ComponentsTooDeep", Nested(tk::tpf0::kMaxNesting + 1), 33, 1,
                      "component nested deeper than 32 levels"},
        MalformedCase{"ListsTooDeep",
                      kHead + "  P = " + std::string(40, '(') + std::string(40, ')') + "\nend\n",
                      2, 7 + tk::tpf0::kMaxNesting - 1, "list nested deeper than 32 levels"}),
    CaseLabel<MalformedCase>);

// The counterpart of ComponentsTooDeep: one level less must be accepted. Both take the limit from
// kMaxNesting, so together they catch a check that is off by one in either direction.
TEST(FormText, NestingUpToTheLimitParses)
{
    EXPECT_NO_THROW(formc::ParseFormText(Nested(tk::tpf0::kMaxNesting)));
}

// ---- the formc tool -------------------------------------------------------------------------

struct RunResult {
    // Holds -1 when the tool could not be started or did not end by a normal exit, for example
    // through a signal, so a crash cannot pass for an expected exit code of 1.
    int exitCode;
    std::string output;  // stdout and stderr
};

// Runs the tool through the shell and waits for it to end. The arguments go into the command line
// as they are, so callers must put quotes around each path.
RunResult RunFormc(const std::string& arguments)
{
    // popen gives access to standard output only, so the error stream is redirected into it. The
    // quotes keep a tool path with spaces in one piece.
    const std::string command = std::string("\"") + POTOKI_FORMC + "\" " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and the next line leaves by hand.
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) return {-1, {}};
    std::string output;
    // A line longer than the buffer arrives in pieces that are simply appended, so the size limits
    // nothing. Reading to the end before pclose also keeps the tool from being cut off while it is
    // still writing.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // pclose waits for the process and returns a wait status, not the exit code. The code may be
    // taken out of it only after WIFEXITED confirms a normal exit.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Gives each test an empty scratch directory and removes it afterwards, so a test can rely on an
// output file being absent until the tool makes it.
class FormcTool : public testing::Test {
protected:
    void SetUp() override
    {
        // A directory of this run's own: the same test of another build tree may run beside it.
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        // mkdtemp wants six X characters at the very end of the name and overwrites them in place,
        // so the string must stay modifiable and is passed by its own buffer.
        std::string pattern = (std::filesystem::path(testing::TempDir()) / ("formc_" + test + "_XXXXXX")).string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "cannot make a directory like " << pattern;
        // Set only once the directory exists. If the check above fails, dir_ stays empty and
        // TearDown has nothing to remove.
        dir_ = pattern;
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when no directory was made.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Creates the file and returns its full path, ready for a command line. Binary mode keeps the
    // bytes exactly as given.
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::filesystem::path path = dir_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the tool can be started on the file.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Only forms the name and creates nothing, which suits output files and inputs that must not
    // exist.
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

// Success is silent: exit code 0, no output at all, and a file equal byte for byte to the stream
// that CompiledRealFormHoldsWhatItsTextStates decodes. No file with the added .tmp ending may
// remain beside it.
TEST_F(FormcTool, CompilesTheRealForm)
{
    const std::string out = Path("Unit1.tpf0");
    const RunResult result = RunFormc("\"" + RealFormText().string() + "\" \"" + out + "\"");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(ReadText(out), ReadText(POTOKI_REAL_FORM));
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
}

// A small form whose stream is written out by hand from the format's rules: the smallest integer
// type that holds each number, UTF-8 text with its byte count, idents, booleans, a set, a child.
TEST_F(FormcTool, CompilesASmallFormToTheBytesTheFormatPrescribes)
{
    const std::string in = Write("small.form",
                                 "object Box: TForm\n"
                                 "  Left = -16\n"
                                 "  Width = 349\n"
                                 "  Caption = 'Пуск'\n"
                                 "  Font.Style = [fsBold, fsItalic]\n"
                                 "  Visible = False\n"
                                 "  object Go: TButton\n"
                                 "    OnClick = GoClick\n"
                                 "    Tag = 70000\n"
                                 "    Default = True\n"
                                 "  end\n"
                                 "end\n");
    // One length byte followed by the text, so "Box" becomes 03 42 6F 78. This holds only up to
    // 255 bytes, which every name here is far below.
    const auto shortString = [](const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; };
    const auto bytes = [](std::initializer_list<int> values) {
        std::string out;
        for (const int b : values) out.push_back(static_cast<char>(b));
        return out;
    };
    // A component is its class, its name, its properties up to a zero byte, then its children up
    // to another zero byte. Each property is a name, a type byte and the value, with numbers
    // stored low byte first: 349 is 0x015D and becomes 5D 01, 70000 is 0x00011170 and becomes 70
    // 11 01 00, and -16 fits one byte as F0. A set has no count; an empty name, a single zero,
    // ends it.
    const std::string expected =
        "TPF0" + shortString("TForm") + shortString("Box") +
        shortString("Left") + bytes({0x02, 0xF0}) +
        shortString("Width") + bytes({0x03, 0x5D, 0x01}) +
        // "Пуск": four letters, eight bytes of UTF-8.
        shortString("Caption") + bytes({0x06, 0x08, 0xD0, 0x9F, 0xD1, 0x83, 0xD1, 0x81, 0xD0, 0xBA}) +
        shortString("Font.Style") + bytes({0x0B}) + shortString("fsBold") + shortString("fsItalic") + bytes({0x00}) +
        shortString("Visible") + bytes({0x08}) +
        bytes({0x00}) +  // end of Box's properties
        shortString("TButton") + shortString("Go") +
        shortString("OnClick") + bytes({0x07}) + shortString("GoClick") +
        shortString("Tag") + bytes({0x04, 0x70, 0x11, 0x01, 0x00}) +
        shortString("Default") + bytes({0x09}) +
        bytes({0x00, 0x00}) +  // end of Go's properties, of its children
        bytes({0x00});         // end of Box's children
    const std::string out = Path("small.tpf0");
    const RunResult result = RunFormc("\"" + in + "\" \"" + out + "\"");
    // Fatal, because without a successful run there is no output file worth comparing.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Both sides are turned into hexadecimal so that a mismatch can be read in the message, which
    // raw bytes would not allow.
    EXPECT_EQ(tpf0_dump::Hex(ReadText(out)), tpf0_dump::Hex(expected));
}

TEST_F(FormcTool, MalformedTextFailsWithFileLineColumnAndLeavesNoOutput)
{
    const std::string in = Write("bad.form", "object F: TForm\n  Left 349\nend\n");
    const std::string out = Path("bad.tpf0");
    const RunResult result = RunFormc("\"" + in + "\" \"" + out + "\"");
    EXPECT_EQ(result.exitCode, 1);
    // The whole output is compared, so the tool must print one line and nothing more. It begins
    // with the path as given on the command line, and 2:8 is where 349 stands instead of the
    // equals sign.
    EXPECT_EQ(result.output, in + ":2:8: error: expected '=' after Left\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The output file exists before the run and the input lacks its end, so the compile fails. The old
// content must survive, which rules out emptying the output before the text has been parsed.
TEST_F(FormcTool, FailureKeepsAnExistingOutputUntouched)
{
    const std::string out = Write("old.tpf0", "previous");
    const std::string in = Write("bad.form", "object F: TForm\n");
    EXPECT_EQ(RunFormc("\"" + in + "\" \"" + out + "\"").exitCode, 1);
    EXPECT_EQ(ReadText(out), "previous");
}

TEST_F(FormcTool, UsageAndFileErrorsExitWithOne)
{
    struct Case {
        std::string arguments;
        std::string output;  // a part of it
    };
    // A valid input is needed for the last case: only when parsing succeeds does the tool get as
    // far as writing into the directory that does not exist.
    const std::string good = Write("good.form", "object F: TForm\nend\n");
    // The cases follow the order in which a run can fail: no arguments, one argument too few, an
    // input that cannot be opened, an output that cannot be written.
    for (const Case& c : {
             Case{"", "usage: formc <input.form> <output.tpf0>"},
             Case{"\"" + good + "\"", "usage: formc"},
             Case{"\"" + Path("missing.form") + "\" \"" + Path("x.tpf0") + "\"",
                  Path("missing.form") + ": error: cannot open the file"},
             Case{"\"" + good + "\" \"" + Path("no/such/dir/x.tpf0") + "\"",
                  "error: cannot write the file"},
         }) {
        const RunResult result = RunFormc(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << c.arguments;
        // Only a part is looked for, so a case can leave out the path or the rest of the usage
        // line.
        EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
    }
}

}  // namespace
