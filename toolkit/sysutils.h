// Exceptions and small run-time helpers of the component library.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tk {

// Base of every exception the library raises. The message is UTF-8.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// The "silent" exception: the application's default handler ignores it.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

// A resource (such as a stored form description) is missing from the executable.
class EResNotFound : public Exception {
public:
    using Exception::Exception;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EFilerError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A stored component stream is damaged or names something that does not exist.
class EReadError : public EFilerError {
public:
    using EFilerError::EFilerError;
};

// A stored stream names a class that is not registered.
class EClassNotFound : public EFilerError {
public:
    using EFilerError::EFilerError;
};

// A thread could not be created or was misused.
class EThread : public Exception {
public:
    using Exception::Exception;
};

// Misuse of a component (a duplicate name, a wrong owner, ...).
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

// Decimal text of a 32-bit signed integer: no leading zeros, no grouping, '-' only when negative.
std::string IntToStr(std::int32_t value);

// Fills each %s in `pattern` with the next argument, in order (a tiny, safe Format for the
// library's own fixed messages; "%%" is a literal percent sign).
std::string FormatS(std::string_view pattern, std::initializer_list<std::string_view> args);

// The message of whatever exception `error` holds: Exception::Message, std::exception::what,
// or a fixed text for anything else.
std::string ExceptionMessage(const std::exception_ptr& error);

}  // namespace tk
