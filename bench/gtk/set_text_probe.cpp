// Loaded into a GTK program with LD_PRELOAD (session.py does), this stands in front of GTK's
// gtk_entry_set_text and gtk_entry_buffer_set_text (the library writes its edit boxes' text into
// the entry's buffer): it passes every call on unchanged and tells the probe (probe.h) what the
// entry now shows, and counts the entry's paints through its "draw" signal. So the program's own
// count is read where it happens, without a line of the program changed or a reader slowing it;
// the bare GTK floors get the same, so both sides of every ratio carry it.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include "bench/gtk/probe.h"

namespace {

using SetText = void (*)(GtkEntry*, const gchar*);
using SetBufferText = void (*)(GtkEntryBuffer*, const gchar*, gint);

bench::Probe& TheProbe()
{
    static bench::Probe probe;
    return probe;
}

GtkEntry* watched = nullptr;  // the box: the entry that got the first count

gboolean OnDraw(GtkWidget*, cairo_t*, gpointer)
{
    TheProbe().Drawn();
    return FALSE;  // GTK paints it as ever
}

bool IsFirst(const gchar* text)
{
    return text && text[0] == '1' && text[1] == '\0';
}

void Watch(GtkEntry* entry)
{
    watched = entry;
    g_signal_connect(entry, "draw", G_CALLBACK(OnDraw), nullptr);
}

void FindEntryOf(GtkWidget* widget, gpointer buffer)
{
    if (watched) return;
    if (GTK_IS_ENTRY(widget) && gtk_entry_get_buffer(GTK_ENTRY(widget)) == buffer)
        Watch(GTK_ENTRY(widget));
    else if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), &FindEntryOf, buffer);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void gtk_entry_set_text(GtkEntry* entry, const gchar* text)
{
    static const auto real = reinterpret_cast<SetText>(dlsym(RTLD_NEXT, "gtk_entry_set_text"));
    real(entry, text);
    bench::Probe& probe = TheProbe();
    if (!probe.Active()) return;
    if (watched != entry && IsFirst(text)) Watch(entry);
    if (entry == watched) probe.Written(text);
}

extern "C" __attribute__((visibility("default"))) void gtk_entry_buffer_set_text(GtkEntryBuffer* buffer,
                                                                                 const gchar* text, gint chars)
{
    static const auto real = reinterpret_cast<SetBufferText>(dlsym(RTLD_NEXT, "gtk_entry_buffer_set_text"));
    real(buffer, text, chars);
    bench::Probe& probe = TheProbe();
    if (!probe.Active()) return;
    if ((!watched || gtk_entry_get_buffer(watched) != buffer) && IsFirst(text)) {
        watched = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* window = windows; window; window = window->next) FindEntryOf(GTK_WIDGET(window->data), buffer);
        g_list_free(windows);
    }
    if (watched && gtk_entry_get_buffer(watched) == buffer) probe.Written(text);
}
