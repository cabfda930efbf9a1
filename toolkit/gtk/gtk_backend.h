// What the files of the GTK back end share among themselves (not part of the library's
// interface): owners for GLib's reference-counted things, the calls into the application's code,
// and the pieces each file provides to the Backend object in backend_gtk.cpp.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/unique_resource.h"

namespace tk::gtk {

// --- Owners ---------------------------------------------------------------------------------

// Owns one reference (or the one allocation) of a T, given back with Release exactly once: the
// toolkit's owner (toolkit/unique_resource.h) with null as its empty value.
template <class T, auto Release>
using Owner = Unique<ReleasedWith<T*, Release>>;

// A GObject of ours: a new object's floating reference is sunk, so this owner holds a real one.
template <class T>
struct ObjectTraits {
    using Type = T*;
    static constexpr Type Empty() noexcept { return nullptr; }
    static void Release(Type object) noexcept { g_object_unref(object); }
};
template <class T>
using ObjectRef = Unique<ObjectTraits<T>>;
template <class T>
ObjectRef<T> Adopt(T* object)
{
    return ObjectRef<T>(static_cast<T*>(g_object_ref_sink(object)));
}

using FontDescription = Owner<PangoFontDescription, &pango_font_description_free>;
using AttrList = Owner<PangoAttrList, &pango_attr_list_unref>;
using GErrorOwner = Owner<GError, &g_error_free>;
using FontOptions = Owner<cairo_font_options_t, &cairo_font_options_destroy>;

// --- Calls into the application's code (loop_gtk.cpp) ---------------------------------------

// The application object that hears the loop's events, if any.
LoopEvents* AttachedEvents();

// Tells the application around a call from GTK into its code (a signal handler of ours).
struct CallbackScope : tk::CallbackScope {
    CallbackScope() : tk::CallbackScope(AttachedEvents()) {}
};

// Hands an exception caught at the edge of a GTK callback to the application.
inline void ReportCallbackFailure(std::exception_ptr error) noexcept
{
    tk::ReportCallbackFailure(AttachedEvents(), std::move(error));
}

// Runs `call` as a callback into the application: inside a CallbackScope, nothing thrown
// leaving it (GTK's C code between us and the loop cannot pass an exception on).
template <class Call>
void Guarded(Call&& call) noexcept
{
    try {
        const CallbackScope scope;
        call();
    } catch (...) {
        ReportCallbackFailure(std::current_exception());
    }
}

// --- The event loop and the main thread's wake-up (loop_gtk.cpp) ----------------------------

namespace loop {
void Initialize(LoopEvents& events);
void Detach();
bool Pump(bool mayWait);
bool Wake();
bool WakeLater();
bool IsMainThread();
bool Initialized();
}  // namespace loop

// --- The command line and the display (cmdline_gtk.cpp) ------------------------------------

// Takes the program's command line (GTK's options, --help, --version) and opens the display, or
// ends the program saying why not.
void OpenDisplay();

// --- Windows and controls (window_gtk.cpp, font_gtk.cpp) ------------------------------------

std::unique_ptr<NativeWindow> CreateWindow(const WindowParams& params);

// The DPI text is set at on the default screen: the desktop's text scale (the gtk-xft-dpi setting,
// from XSETTINGS or the X resource Xft.dpi, times GDK_DPI_SCALE), as GTK sets its own text in
// points at it; 96 where GTK knows none. In GTK's logical pixels, which GDK_SCALE's integer
// scaling multiplies on top.
int TextDpi();

// The Pango font for a request; the default GUI font where it asks for the default.
FontDescription DescribeFont(const FontRequest& font);
// `font` as a style sheet for one widget's own provider.
std::string FontCss(const FontRequest& font);
// The language the request's character set stands for, as text attributes (or null).
AttrList LanguageAttributes(const FontRequest& font);
// Antialiasing as the request's quality asks (null: the desktop's own setting).
FontOptions NewFontOptions(const FontRequest& font);

// --- Resources, the icon, the error box, the process (resources_gtk.cpp) --------------------

std::optional<std::span<const std::byte>> LinkedData(std::string_view name);
// The program's icon in every size it was linked with, for a window's icon list (owned here).
GList* IconList();
std::string ExecutableName();
MessageBoxResult ShowErrorBox(std::string_view caption, std::string_view text);
[[noreturn]] void Halt(int exitCode);

}  // namespace tk::gtk
