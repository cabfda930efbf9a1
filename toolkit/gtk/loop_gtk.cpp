// The event loop on GLib's main context, and the wake-up of the main thread from any thread.
//
// The application's loop (forms.cpp) asks for one message at a time: ProcessMessage runs one
// iteration of the default main context without blocking, which dispatches the ready sources of
// the highest priority only (GDK's event source hands over one event per dispatch), and
// WaitMessage polls the context without dispatching anything, so that the next ProcessMessage
// takes what woke it.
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
// Whoever iterates the context dispatches the sources: ProcessMessage (the application's own
// loop), or a nested loop, such as gtk_dialog_run's in the error box. g_main_depth tells the
// two apart: the sources report MainThreadWoken(true) only at the depth ProcessMessage's own
// iteration dispatches at.
//
// Where the main thread is. A callback that ProcessMessage's iteration dispatches (a signal
// handler of ours, or a timeout or idle function the program attached itself) comes back to the
// top of the loop by itself, unless it runs a loop of its own (a dialog, a nested GMainLoop),
// which then sleeps in its poll until something wakes it. So the main thread counts as in a
// callback (away) while any other loop than ProcessMessage's own waits for the context, from
// its prepare to its check (a third source, first of all in priority, marks them; nothing of the
// program runs in between, so the two always meet in the same place of the application), and
// while another loop dispatches the wake-up. A worker handing over meanwhile posts the wake-up,
// which ends that poll; one that handed over while such a loop ran something else is seen at
// its next prepare. ProcessMessage's own iterations are not marked: the loop's hot path costs
// nothing more, and no worker posts a wake-up that the end of the pass serves anyway. Our own
// signal handlers are callbacks as a whole (CallbackScope, gtk_backend.h).
#include <glib.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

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
int ownDispatchDepth = -1;  // g_main_depth() inside ProcessMessage's iteration, -1 outside
LoopEvents* waiting = nullptr;  // told that another loop waits for the context, till its check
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

// GLib dispatches by priority, not by kind of source: its timeouts (a caret's blinking) cost a
// function call each, nothing like a round trip to a server, so they are taken with the rest and
// `timers` asks for nothing here. Taking a timer where the loop did not ask for one only means
// the loop looks again sooner.
bool ProcessMessage(bool /*timers*/)
{
    const int outer = ownDispatchDepth;
    ownDispatchDepth = g_main_depth() + 1;
    const bool dispatched = g_main_context_iteration(nullptr, FALSE) != FALSE;
    ownDispatchDepth = outer;
    return dispatched;
}

// One look at the context as g_main_context_iteration makes it, without the dispatch: prepare,
// poll (until a source is ready, an fd has input, the next timeout is due or somebody calls
// g_main_context_wakeup), check. The sources found ready stay ready for the next iteration.
void WaitMessage()
{
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) return;  // iterated by another thread: nothing to wait for here
    gint priority = G_MAXINT;
    g_main_context_prepare(context, &priority);
    std::vector<GPollFD> fds(16);
    gint timeout = -1;
    for (;;) {
        const gint needed = g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()));
        if (needed <= static_cast<gint>(fds.size())) {
            fds.resize(static_cast<std::size_t>(needed));
            break;
        }
        fds.resize(static_cast<std::size_t>(needed));
    }
    GPollFunc poll = g_main_context_get_poll_func(context);
    poll(fds.data(), static_cast<guint>(fds.size()), timeout);
    g_main_context_check(context, priority, fds.data(), static_cast<gint>(fds.size()));
    g_main_context_release(context);
}

// Before Initialize there is no source to raise.
bool WakeMainThread()
{
    WakeSource* wake = wakeNow.load(std::memory_order_acquire);
    if (!wake) return false;
    wake->raised.store(true, std::memory_order_release);
    g_main_context_wakeup(nullptr);
    return true;
}

bool WakeMainThreadLater()
{
    if (!wakeLater) return false;
    wakeLater->raised.store(true, std::memory_order_release);
    return true;
}

// Nothing to force: GTK paints from its frame clock's source at GDK_PRIORITY_REDRAW, which the
// next ProcessMessage that finds no input dispatches (the entry's text is laid out by an idle of
// its own just before). No wake-up stands in front of it either: while the loop is present the
// workers raise no source, and a raised one is one dispatch. (On Windows a paint waits until no
// posted message is pending at all, which is what this call is for there.)
void PaintPending() {}

bool IsMainThread()
{
    return std::this_thread::get_id() == mainThread.load(std::memory_order_acquire);
}

}  // namespace loop

}  // namespace tk::gtk
