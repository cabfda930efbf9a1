// Files linked into a program as named resources: its stored forms and its icon, compiled into
// C++ arrays at build time (cmake/embed_resources.cmake writes the registrations). The Linux
// counterpart of a Windows program's resource section. Includes nothing of GTK: the generated
// files are the program's own.
#pragma once

#include <cstddef>
#include <string_view>

namespace tk::gtk {

// One linked file. Registrations are static objects of the program; they chain themselves into
// a list as the program starts, before main runs, and live until it ends.
class LinkedResource {
public:
    LinkedResource(const char* name, const unsigned char* data, std::size_t size) noexcept;
    LinkedResource(const LinkedResource&) = delete;
    LinkedResource& operator=(const LinkedResource&) = delete;

    std::string_view Name() const { return name_; }
    const unsigned char* Data() const { return data_; }
    std::size_t Size() const { return size_; }

    // The registrations, the last linked first.
    static const LinkedResource* First();
    const LinkedResource* Next() const { return next_; }
    static const LinkedResource* Find(std::string_view name);

private:
    const char* name_;
    const unsigned char* data_;
    std::size_t size_;
    const LinkedResource* next_;
};

}  // namespace tk::gtk
