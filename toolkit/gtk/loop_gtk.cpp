// The event loop on GLib's main context, and the wake-up of the main thread from any thread.
//
// A pass of the application's loop (Pump) runs iterations of the default main context without
// blocking, each dispatching the ready sources of the highest priority only (GDK's event source
// hands over one event per dispatch), until one finds nothing to dispatch or the application ends
// the pass; then the application serves its queue. When there was nothing to do, one blocking
// iteration sleeps in GLib's own poll, with GLib's own sources (timeouts, idles, the display's
// events) deciding how long: the application hears "about to sleep" before it, and "woke" from the
// check of the first source of all (below), before the iteration dispatches what woke it.
//
// The wake-ups are two sources of the hand-over's own on the default context, each a flag and a
// priority: "now" beside input (G_PRIORITY_DEFAULT); "later" at G_PRIORITY_DEFAULT_IDLE, below
// GTK's resizing (110), redrawing (GDK_PRIORITY_REDRAW, 120) and the entry's own recompute idle,
// so it comes once input is handled and the windows are painted. Any thread may raise the flag
// and then g_main_context_wakeup, which is safe from any thread and interrupts the poll.
// g_main_context_invoke or g_idle_add from a worker would do, too, but invoke runs the function on
// the calling thread whenever nobody iterates the context (after the loop has ended, say), and
// either allocates a source per wake-up.
//
// Whoever iterates the context dispatches the sources: Pump (the application's own loop), or a
// nested loop, such as gtk_dialog_run's in the error box. g_main_depth tells the two apart: the
// sources report MainThreadWoken(true) only at the depth Pump's own iterations dispatch at.
//
// Nothing needs forcing after a burst: GTK paints from its frame clock's source at
// GDK_PRIORITY_REDRAW, which the next iteration that finds no input dispatches (the entry's text
// is laid out by an idle of its own just before), and no wake-up stands in front of it either:
// while the loop is present the workers raise no source, and a raised one is one dispatch. GLib
// dispatches by priority, not by kind of source: its timeouts (a caret's blinking) cost a function
// call each, nothing like a round trip to a server, so they are taken with the rest.
//
// Where the main thread is. A callback that Pump's iteration dispatches (a signal handler of
// ours, or a timeout or idle function the program attached itself) comes back to the top of the
// loop by itself, unless it runs a loop of its own (a dialog, a nested GMainLoop), which then
// sleeps in its poll until something wakes it. So the main thread counts as in a callback (away)
// while any other loop than Pump's own waits for the context, from its prepare to its check (a
// third source, first of all in priority, marks them; nothing of the program runs in between, so
// the two always meet in the same place of the application), and while another loop dispatches
// the wake-up. A worker handing over meanwhile posts the wake-up, which ends that poll; one that
// handed over while such a loop ran something else is seen at its next prepare. Pump's own
// iterations are not marked: the loop's hot path costs nothing more, and no worker posts a
// wake-up that the end of the pass serves anyway. Our own signal handlers are callbacks as a
// whole (CallbackScope, gtk_backend.h).
#include <glib.h>

#include <atomic>
#include <thread>
#include <utility>

#include "toolkit/gtk/gtk_backend.h"
#include "toolkit/sysutils.h"

namespace tk::gtk {

namespace {

struct WakeSource {
    GSource base;  // first: GLib allocates the whole struct and hands back the GSource
    std::atomic<bool> raised;
};

LoopEvents* events = nullptr;
// The thread that called Initialize; until then none (a default id is no thread's).
std::atomic<std::thread::id> mainThread{};
bool initialized = false;
int ownDispatchDepth = -1;  // g_main_depth() inside Pump's iterations, -1 outside
LoopEvents* waiting = nullptr;  // told that another loop waits for the context, till its check
LoopEvents* sleeping = nullptr;  // told that Pump's blocking iteration sleeps, till its check
// Created once, never destroyed: workers still running while the process ends may raise them.
std::atomic<WakeSource*> wakeNow{nullptr};
WakeSource* wakeLater = nullptr;

gboolean WakePrepare(GSource* source, gint* timeout)
{
    *timeout = -1;
    return reinterpret_cast<WakeSource*>(source)->raised.load(std::memory_order_acquire);
}

gboolean WakeCheck(GSource* source)
{
    return reinterpret_cast<WakeSource*>(source)->raised.load(std::memory_order_acquire);
}

gboolean WakeDispatch(GSource* source, GSourceFunc, gpointer)
{
    reinterpret_cast<WakeSource*>(source)->raised.store(false, std::memory_order_release);
    const bool inOwnLoop = g_main_depth() == ownDispatchDepth;
    try {
        if (inOwnLoop) {
            if (events) events->MainThreadWoken(true);
        } else {
            const CallbackScope inAnotherLoop;
            if (events) events->MainThreadWoken(false);
        }
    } catch (...) {
        ReportCallbackFailure(std::current_exception());
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs wakeFuncs = {WakePrepare, WakeCheck, WakeDispatch, nullptr, nullptr, nullptr};

// The marks around another loop's wait (above). Never ready itself.
gboolean MarkPrepare(GSource*, gint* timeout)
{
    *timeout = -1;
    if (!events || waiting || g_main_depth() < ownDispatchDepth) return FALSE;  // our own iteration
    waiting = events;
    try {
        waiting->CallbackEntered();
    } catch (...) {
        ReportCallbackFailure(std::current_exception());
    }
    return FALSE;
}

gboolean MarkCheck(GSource*)
{
    // Pump's own blocking iteration has polled: nothing of it has been dispatched yet.
    if (LoopEvents* const told = std::exchange(sleeping, nullptr)) {
        try {
            told->Woke();
        } catch (...) {
            ReportCallbackFailure(std::current_exception());
        }
    }
    if (LoopEvents* const told = std::exchange(waiting, nullptr)) {
        try {
            told->CallbackLeft();
        } catch (...) {
            ReportCallbackFailure(std::current_exception());
        }
    }
    return FALSE;
}

GSourceFuncs markFuncs = {MarkPrepare, MarkCheck, nullptr, nullptr, nullptr, nullptr};

WakeSource* NewWakeSource(const char* name, int priority)
{
    GSource* source = g_source_new(&wakeFuncs, sizeof(WakeSource));
    auto* wake = reinterpret_cast<WakeSource*>(source);
    new (&wake->raised) std::atomic<bool>(false);
    g_source_set_name(source, name);
    g_source_set_priority(source, priority);
    g_source_set_can_recurse(source, TRUE);  // a nested loop inside MainThreadWoken still hears
    g_source_attach(source, nullptr);       // the default context keeps its reference
    g_source_unref(source);
    return wake;
}

}  // namespace

// --- Calls into the application's code ------------------------------------------------------

LoopEvents* AttachedEvents()
{
    return events;
}

namespace loop {

// The thread that calls this is the main thread from now on, whichever made the back end.
void Initialize(LoopEvents& loopEvents)
{
    events = &loopEvents;
    mainThread.store(std::this_thread::get_id(), std::memory_order_release);
    if (initialized) return;
    OpenDisplay();  // the command line and the display (cmdline_gtk.cpp)
    GSource* mark = g_source_new(&markFuncs, sizeof(GSource));
    g_source_set_name(mark, "potoki: another loop waits");
    g_source_set_priority(mark, G_MININT);  // prepared and checked first, by every loop
    g_source_attach(mark, nullptr);
    g_source_unref(mark);
    wakeLater = NewWakeSource("potoki: wake-up later", G_PRIORITY_DEFAULT_IDLE);
    wakeNow.store(NewWakeSource("potoki: wake-up", G_PRIORITY_DEFAULT), std::memory_order_release);
    initialized = true;
}

bool Initialized()
{
    return initialized;
}

void Detach()
{
    events = nullptr;
}

namespace {

// One iteration of the default context as Pump's own: its dispatches are at Pump's depth.
bool Iterate(bool mayBlock)
{
    const int outer = ownDispatchDepth;
    ownDispatchDepth = g_main_depth() + 1;
    const bool dispatched = g_main_context_iteration(nullptr, mayBlock ? TRUE : FALSE) != FALSE;
    ownDispatchDepth = outer;
    return dispatched;
}

}  // namespace

bool Pump(bool mayWait)
{
    bool handled = false;
    while (Iterate(false)) {
        handled = true;
        if (!events || events->EndPassNow()) break;
    }
    if (!events) return handled;
    if (events->PassEnded({})) return true;  // nothing to force: see above
    if (handled) return true;
    if (!mayWait || !events->AboutToSleep()) return false;
    sleeping = events;
    Iterate(true);
    // Woke comes from the check; an iteration that never got there (the context owned by another
    // thread) still ends the sleep.
    if (LoopEvents* const told = std::exchange(sleeping, nullptr)) told->Woke();
    return true;
}

// Before Initialize there is no source to raise.
bool Wake()
{
    WakeSource* wake = wakeNow.load(std::memory_order_acquire);
    if (!wake) return false;
    wake->raised.store(true, std::memory_order_release);
    g_main_context_wakeup(nullptr);
    return true;
}

bool WakeLater()
{
    if (!wakeLater) return false;
    wakeLater->raised.store(true, std::memory_order_release);
    return true;
}

bool IsMainThread()
{
    return std::this_thread::get_id() == mainThread.load(std::memory_order_acquire);
}

}  // namespace loop

}  // namespace tk::gtk
