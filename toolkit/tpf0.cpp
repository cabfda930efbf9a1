// What a stored value is, asked the way property setters ask it.
#include "toolkit/tpf0.h"

#include "toolkit/tpf0_text.h"

namespace tk::tpf0 {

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

}  // namespace tk::tpf0
