// Loaded into a GTK program with LD_PRELOAD (session.py does), this stands in front of GTK's
// gtk_entry_set_text: it passes every call on unchanged and tells the probe (probe.h) what the
// entry now shows, and counts the entry's paints through its "draw" signal. So the program's own
// count is read where it happens, without a line of the program changed or a reader slowing it;
// the bare GTK floors get the same, so both sides of every ratio carry it.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include "bench/gtk/probe.h"

namespace {

using SetText = void (*)(GtkEntry*, const gchar*);

bench::Probe& TheProbe()
{
    static bench::Probe probe;
    return probe;
}

gboolean OnDraw(GtkWidget*, cairo_t*, gpointer)
{
    TheProbe().Drawn();
    return FALSE;  // GTK paints it as ever
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void gtk_entry_set_text(GtkEntry* entry, const gchar* text)
{
    static const auto real = reinterpret_cast<SetText>(dlsym(RTLD_NEXT, "gtk_entry_set_text"));
    static GtkEntry* watched = nullptr;
    real(entry, text);
    bench::Probe& probe = TheProbe();
    if (!probe.Active()) return;
    if (watched != entry && text && text[0] == '1' && text[1] == '\0') {
        // The entry that gets the first count is the box.
        watched = entry;
        g_signal_connect(entry, "draw", G_CALLBACK(OnDraw), nullptr);
    }
    if (entry == watched) probe.Written(text);
}
