// The GTK floors: a bare GTK 3 program, no toolkit, with a window like the program's (the same
// places, sizes, fonts and styles), whose button "Старт потока" starts writing 1..65535 into the
// box. Each value is written as the library writes an edit box's text: into the entry's buffer,
// the accessible told of the change by a frame at most ten times a second (window_gtk.cpp). How the values reach the main
// thread is the floor:
//
//   gtk_floor write   the main thread alone writes them, nobody hands anything over;
//   gtk_floor sleep   a worker pthread hands over each value and waits until it is written; the
//                     main thread sleeps on a futex whenever it waits for the next one;
//   gtk_floor watch   the same, but the main thread watches the futex word for up to 100 us
//                     before it sleeps;
//   gtk_floor watch2  the same, and the worker too watches for up to 50 us before it sleeps
//                     (the longest watches of the program's hand-over, without their adapting).
//
// Both sides of the hand-over wait on futexes only; but outside watch2 the worker sleeps at once. GTK
// paints as it would in a real program: the main thread writes in slices of at most 25 ms (the
// program's own serving slice) from a GSource below GTK's redraw priority, so between two slices
// GTK lays the box out and paints it when its frame clock says so (30-40 times a second), never
// per value.
// The worker wakes that source (a flag and g_main_context_wakeup, an eventfd write) only when the
// main thread is back in the main loop; within a slice the main thread waits on the futex for at
// most 2 ms (the program's linger) before it goes back there.
#include <gtk/gtk.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr unsigned kLast = 65535;
constexpr microseconds kSlice{25000};   // the longest the main thread writes before GTK's turn
constexpr microseconds kLinger{2000};   // the longest it waits for the next value within a slice
constexpr microseconds kWatch{100};     // gtk_floor watch: how long it watches before it sleeps
constexpr microseconds kWorkerWatch{50};  // gtk_floor watch2: how long the worker watches

enum class Mode { Write, Sleep, Watch, WatchBoth };
Mode mode = Mode::Write;
GtkWidget* box = nullptr;
bool started = false;

// --- Futexes -------------------------------------------------------------------------------------

void FutexWait(std::atomic<unsigned>& word, unsigned seen, const timespec* timeout = nullptr)
{
    syscall(SYS_futex, reinterpret_cast<unsigned*>(&word), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
}

void FutexWake(std::atomic<unsigned>& word)
{
    syscall(SYS_futex, reinterpret_cast<unsigned*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void Pause()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// --- The hand-over -------------------------------------------------------------------------------

// Where the main thread is, as the worker needs to know it: in the main loop (only the source's
// wake-up brings it), serving awake, or serving asleep on `posted`.
enum Place : unsigned { InLoop, Serving, Asleep };

std::atomic<unsigned> posted{0};  // the worker's latest value (the main thread's futex word)
std::atomic<unsigned> written{0};  // the latest value written (the worker's futex word)
std::atomic<unsigned> place{InLoop};

struct WakeSource {
    GSource base;
    std::atomic<bool> raised;
};
WakeSource* wake = nullptr;
unsigned next = 1;  // the write floor's next value

std::string announced;  // the box's text as assistive technology last heard it
guint announceTick = 0;

gint Length(const std::string& text)
{
    return gint(g_utf8_strlen(text.c_str(), gssize(text.size())));
}

constexpr gint64 kAnnounceGapUs = 100000;  // the library's least time between two of them
gint64 lastAnnounced = 0;

gboolean Announce(GtkWidget*, GdkFrameClock* clock, gpointer)
{
    const gint64 frame = gdk_frame_clock_get_frame_time(clock);
    if (frame - lastAnnounced < kAnnounceGapUs) return G_SOURCE_CONTINUE;
    lastAnnounced = frame;
    announceTick = 0;
    const std::string now = gtk_entry_get_text(GTK_ENTRY(box));
    AtkObject* accessible = gtk_widget_get_accessible(box);
    if (!announced.empty()) g_signal_emit_by_name(accessible, "text-remove", 0, Length(announced), announced.c_str());
    if (!now.empty()) g_signal_emit_by_name(accessible, "text-insert", 0, Length(now), now.c_str());
    return G_SOURCE_REMOVE;
}

void Write(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%u", value);
    if (!announceTick) {
        announced = gtk_entry_get_text(GTK_ENTRY(box));
        announceTick = gtk_widget_add_tick_callback(box, &Announce, nullptr, nullptr);
    }
    gtk_entry_buffer_set_text(gtk_entry_get_buffer(GTK_ENTRY(box)), text, -1);
}

void* Worker(void*)
{
    for (unsigned value = 1; value <= kLast; ++value) {
        posted.store(value, std::memory_order_seq_cst);
        const unsigned where = place.load(std::memory_order_seq_cst);
        if (where == Asleep) {
            FutexWake(posted);
        } else if (where == InLoop) {
            wake->raised.store(true, std::memory_order_seq_cst);
            g_main_context_wakeup(nullptr);
        }
        if (mode == Mode::WatchBoth) {
            const Clock::time_point until = Clock::now() + kWorkerWatch;
            do {
                for (int i = 0; i < 32 && written.load(std::memory_order_acquire) != value; ++i) Pause();
            } while (written.load(std::memory_order_acquire) != value && Clock::now() < until);
        }
        while (written.load(std::memory_order_acquire) != value) FutexWait(written, value - 1);
    }
    return nullptr;
}

// One slice of the hand-over: writes what is posted until the slice is over, nothing has come for
// kLinger, or the last value is written.
void Serve()
{
    place.store(Serving, std::memory_order_seq_cst);
    const Clock::time_point end = Clock::now() + kSlice;
    unsigned done = written.load(std::memory_order_relaxed);
    while (done < kLast) {
        unsigned value = posted.load(std::memory_order_seq_cst);
        if (value == done) {
            if (mode == Mode::Watch || mode == Mode::WatchBoth) {
                const Clock::time_point until = Clock::now() + kWatch;
                do {
                    for (int i = 0; i < 32 && value == done; ++i) {
                        Pause();
                        value = posted.load(std::memory_order_seq_cst);
                    }
                } while (value == done && Clock::now() < until);
            }
            if (value == done) {
                const Clock::time_point asleep = Clock::now();
                place.store(Asleep, std::memory_order_seq_cst);
                value = posted.load(std::memory_order_seq_cst);
                if (value == done) {
                    const timespec linger{0, std::chrono::nanoseconds(kLinger).count()};
                    FutexWait(posted, done, &linger);
                    value = posted.load(std::memory_order_seq_cst);
                }
                place.store(Serving, std::memory_order_seq_cst);
                if (value == done && Clock::now() - asleep >= kLinger) break;  // nobody is handing over
                if (value == done) continue;
            }
        }
        Write(value);
        done = value;
        written.store(value, std::memory_order_release);
        FutexWake(written);
        if (Clock::now() >= end) break;
    }
    place.store(InLoop, std::memory_order_seq_cst);
    // Posted while the main thread was on its way out: its wake-up may have been skipped.
    if (posted.load(std::memory_order_seq_cst) != done) wake->raised.store(true, std::memory_order_seq_cst);
}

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
    reinterpret_cast<WakeSource*>(source)->raised.store(false, std::memory_order_seq_cst);
    Serve();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs wakeFuncs = {WakePrepare, WakeCheck, WakeDispatch, nullptr, nullptr, nullptr};

// --- The write floor -----------------------------------------------------------------------------

gboolean WriteSlice(gpointer)
{
    const Clock::time_point end = Clock::now() + kSlice;
    while (next <= kLast) {
        Write(next++);
        if (Clock::now() >= end) break;
    }
    return next <= kLast ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// --- The window ----------------------------------------------------------------------------------

void Start(GtkButton*, gpointer)
{
    if (started) return;
    started = true;
    if (mode == Mode::Write) {
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, WriteSlice, nullptr, nullptr);
        return;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 4 << 20);  // the program's workers' stack
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, Worker, nullptr) != 0) {
        std::fprintf(stderr, "gtk_floor: no thread\n");
        std::exit(1);
    }
    pthread_attr_destroy(&attributes);
}

// The program's window: client 233x138 at 349,262; the box at 80,40 (144x23), the label at 11,40
// (65x20) in Arial Narrow bold 16 px, the button at 64,88 (104x25); entries and buttons as small
// as placed, the rest in Liberation Sans 12 px, as the toolkit's GTK back end does.
GtkWidget* NewWindow()
{
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "entry, button { min-height: 0; padding-top: 0; padding-bottom: 0; }\n"
                                    "button { padding-left: 4px; padding-right: 4px; }\n"
                                    "entry, button, label { font: 12px \"Liberation Sans\"; }\n"
                                    "label#result { font: bold 16px \"Arial Narrow\"; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Потоки");
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), 349, 262);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, 233, 138);
    gtk_container_add(GTK_CONTAINER(window), fixed);

    box = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(box), 0);
    gtk_widget_set_size_request(box, 144, 23);
    gtk_fixed_put(GTK_FIXED(fixed), box, 80, 40);

    GtkWidget* label = gtk_label_new_with_mnemonic("Результат");
    gtk_widget_set_name(label, "result");
    gtk_widget_set_size_request(label, 65, 20);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), box);
    gtk_fixed_put(GTK_FIXED(fixed), label, 11, 40);

    GtkWidget* button = gtk_button_new_with_label("Старт потока");
    gtk_widget_set_size_request(button, 104, 25);
    gtk_fixed_put(GTK_FIXED(fixed), button, 64, 88);
    g_signal_connect(button, "clicked", G_CALLBACK(Start), nullptr);

    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    return window;
}

}  // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    const char* name = argc > 1 ? argv[1] : "";
    if (std::strcmp(name, "write") == 0) {
        mode = Mode::Write;
    } else if (std::strcmp(name, "sleep") == 0) {
        mode = Mode::Sleep;
    } else if (std::strcmp(name, "watch") == 0) {
        mode = Mode::Watch;
    } else if (std::strcmp(name, "watch2") == 0) {
        mode = Mode::WatchBoth;
    } else {
        std::fprintf(stderr, "usage: gtk_floor write|sleep|watch|watch2\n");
        return 2;
    }
    GSource* source = g_source_new(&wakeFuncs, sizeof(WakeSource));
    wake = reinterpret_cast<WakeSource*>(source);
    new (&wake->raised) std::atomic<bool>(false);
    g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
    g_source_attach(source, nullptr);
    g_source_unref(source);

    gtk_widget_show_all(NewWindow());
    gtk_main();
    return 0;
}
