// The readable text description of a form (a .form file) parsed into a component tree ready to
// be written as a stream:
//
//   object Form1: TForm1            (also: inherited / inline, an unnamed "object TClass",
//     Left = 349                     and a child position "object B: TButton [2]")
//     Caption = 'Потоки'             strings: 'quoted' ('' is a quote), #1234 character codes,
//     Font.Style = [fsBold]          pieces joined directly or with +
//     ParentColor = False            True/False are booleans, other identifiers idents
//     object Edit1: TEdit            integers (-16, $FF), reals (1.5e3), sets [a, b],
//       ...                          lists (1 2 'x'), binary {0A1B}, collections
//     end                            <item Name = 1 end item ... end>
//   end
//
// The file is UTF-8 (a leading byte order mark is skipped). Keywords and True/False are matched
// without regard to case.
#pragma once

#include "toolkit/tpf0.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace formc {

// A malformed text: where (1-based line and column, the column counting characters) and what.
class FormTextError : public std::runtime_error {
public:
    FormTextError(int line, int column, const std::string& detail);
    int Line() const { return line_; }
    int Column() const { return column_; }
    const std::string& Detail() const { return detail_; }

private:
    int line_;
    int column_;
    std::string detail_;
};

// Parses the description of one root component (and nothing after it). Values get the types the
// writer stores them as (the smallest integer type; String up to 255 bytes, Utf8String beyond),
// so that writing and reading the tree back gives the same tree. Throws FormTextError.
tk::tpf0::ComponentNode ParseFormText(std::string_view text);

}  // namespace formc
