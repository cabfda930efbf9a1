// What the program carries and how it ends: its linked resources (stored forms, the icon), its
// name, the error box and the end of the process.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/gtk/gtk_backend.h"
#include "toolkit/gtk/linked_resource.h"

namespace tk::gtk {

// --- Linked resources -------------------------------------------------------------------------

namespace {
constinit const LinkedResource* firstResource = nullptr;  // filled before main, read-only after
}

LinkedResource::LinkedResource(const char* name, const unsigned char* data, std::size_t size) noexcept
    : name_(name), data_(data), size_(size), next_(firstResource)
{
    firstResource = this;
}

const LinkedResource* LinkedResource::First()
{
    return firstResource;
}

const LinkedResource* LinkedResource::Find(std::string_view name)
{
    for (const LinkedResource* resource = firstResource; resource; resource = resource->next_)
        if (resource->name_ == name) return resource;
    return nullptr;
}

std::optional<std::span<const std::byte>> LinkedData(std::string_view name)
{
    const LinkedResource* resource = LinkedResource::Find(name);
    if (!resource) return std::nullopt;
    return std::span<const std::byte>(reinterpret_cast<const std::byte*>(resource->Data()), resource->Size());
}

// --- The icon -----------------------------------------------------------------------------------

namespace {

// The icon's images are linked as PNG files named "MAINICON/<size>" (resources/CMakeLists.txt),
// the icon group a Windows program carries as MAINICON.
constexpr std::string_view kIconPrefix = "MAINICON/";

struct IconSet {
    std::vector<ObjectRef<GdkPixbuf>> images;
    Owner<GList, &g_list_free> list;  // of the images above, which keep their own references
};

ObjectRef<GdkPixbuf> LoadPng(const LinkedResource& resource)
{
    ObjectRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return {};
    GError* raw = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), resource.Data(), resource.Size(), &raw);
    GErrorOwner error(raw);
    raw = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw) != FALSE;
    GErrorOwner closeError(raw);
    GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    return ObjectRef<GdkPixbuf>(image ? GDK_PIXBUF(g_object_ref(image)) : nullptr);
}

}  // namespace

GList* IconList()
{
    // Loaded once, kept for the life of the process like the windows that show it.
    static IconSet* const icons = [] {
        auto* set = new IconSet;
        for (const LinkedResource* r = LinkedResource::First(); r; r = r->Next()) {
            if (!r->Name().starts_with(kIconPrefix)) continue;
            if (ObjectRef<GdkPixbuf> image = LoadPng(*r)) set->images.push_back(std::move(image));
        }
        GList* list = nullptr;
        for (const ObjectRef<GdkPixbuf>& image : set->images) list = g_list_prepend(list, image.get());
        set->list.reset(list);
        return set;
    }();
    return icons->list.get();
}

// --- The program's name -----------------------------------------------------------------------

std::string ExecutableName()
{
    std::string path;
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length > 0) path.assign(buffer.data(), static_cast<std::size_t>(length));
    if (path.empty() && g_get_prgname()) path = g_get_prgname();
    constexpr std::string_view kDeleted = " (deleted)";  // a program replaced while it runs
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// --- The error box ------------------------------------------------------------------------------

namespace {

// The box belongs to the form the user works in: the active one, else any form on the screen.
GtkWindow* OwnerWindow()
{
    Owner<GList, &g_list_free> windows(gtk_window_list_toplevels());
    GtkWindow* visible = nullptr;
    for (GList* item = windows.get(); item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (GTK_IS_DIALOG(window) || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        if (gtk_window_is_active(window)) return window;
        if (!visible) visible = window;
    }
    return visible;
}

}  // namespace

// A modal message dialog run in GTK's own nested loop: the hand-over goes on being served there
// (loop_gtk.cpp). Closing it (Escape, the window's close button) answers Cancel, as on Windows.
MessageBoxResult ShowErrorBox(std::string_view caption, std::string_view text)
{
    std::string message;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the library's CR LF
        message.push_back(text[i]);
    }
    const std::string title(caption);
    if (!loop::Initialized() && !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
        return MessageBoxResult::Cancel;
    }
    ObjectRef<GtkWidget> dialog = Adopt(gtk_message_dialog_new(OwnerWindow(), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                               GTK_BUTTONS_OK_CANCEL, "%s", message.c_str()));
    gtk_window_set_title(GTK_WINDOW(dialog.get()), title.c_str());
    // GTK names an error dialog "Error" for assistive technology; the caption is its name.
    atk_object_set_name(gtk_widget_get_accessible(dialog.get()), title.c_str());
    if (GList* icons = IconList()) gtk_window_set_icon_list(GTK_WINDOW(dialog.get()), icons);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_OK);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog.get()));
    gtk_widget_destroy(dialog.get());
    return response == GTK_RESPONSE_OK ? MessageBoxResult::Ok : MessageBoxResult::Cancel;
}

// --- The end ------------------------------------------------------------------------------------

// At once, as ExitProcess: no static destructors (the windows and the application object stay as
// they are, workers may still run), only what was written is flushed.
void Halt(int exitCode)
{
    std::fflush(nullptr);
    ::_exit(exitCode);
}

}  // namespace tk::gtk
