// The program's command line and its display.
//
// A program that says what it is, in the linked resource APPLICATION (a key file: its id, version
// and summary; resources/application.ini.in), gets the command line a Linux desktop program has:
// GTK's own options (--display, --gtk-debug, --class, --name, ...); --help, --help-gtk and
// --help-all, printed by GLib on standard output; --version; an unknown option or an argument the
// program does not take is one line on standard error and exit code 2. Its windows are named after
// its id: the program name and class GDK gives X11 (WM_CLASS) and Wayland (app_id), so a desktop
// finds the desktop file, the icon and the metadata installed under that name. --name and --class
// still name them otherwise.
//
// The arguments come from /proc/self/cmdline, the process's own as the kernel keeps them: the
// program's main() takes none, on every platform (the Windows back end leaves its command line
// alone), so the same program's code serves both.
//
// A program without APPLICATION (the back end's own tests, whose arguments are their test
// framework's) opens the display its environment names, as gtk_init_check(NULL, NULL) does.
//
// Where no display opens, the program says so in one line on standard error and ends with 1:
// there is no window to show an error in, and nothing it could do without one.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/gtk/gtk_backend.h"
#include "toolkit/gtk/linked_resource.h"

namespace tk::gtk {

namespace {

using Strv = Owner<gchar*, &g_strfreev>;
using OptionContext = Owner<GOptionContext, &g_option_context_free>;
using KeyFile = Owner<GKeyFile, &g_key_file_free>;

struct ApplicationInfo {
    std::string id;
    std::string version;
    std::string summary;
};

std::optional<ApplicationInfo> LinkedApplicationInfo()
{
    const LinkedResource* resource = LinkedResource::Find("APPLICATION");
    if (!resource) return std::nullopt;
    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), reinterpret_cast<const gchar*>(resource->Data()), resource->Size(),
                                   G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    const auto value = [&](const char* key) {
        Owner<gchar, &g_free> text(g_key_file_get_string(file.get(), "Application", key, nullptr));
        return text ? std::string(text.get()) : std::string();
    };
    ApplicationInfo info{value("Id"), value("Version"), value("Summary")};
    if (info.id.empty()) return std::nullopt;
    return info;
}

// The process's arguments, argv[0] first; none where /proc is not there to read.
std::vector<std::string> ProcessArguments()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        const std::size_t stop = end == std::string::npos ? all.size() : end;
        arguments.emplace_back(all, start, stop - start);
        start = stop + 1;
    }
    return arguments;
}

// Whether the arguments before a "--" give `option` (as "--option" or "--option=value").
bool Gives(const std::vector<std::string>& arguments, std::string_view option)
{
    for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
        const std::string_view argument = arguments[i];
        if (argument.starts_with("--") && argument.substr(2).starts_with(option) &&
            (argument.size() == option.size() + 2 || argument[option.size() + 2] == '='))
            return true;
    }
    return false;
}

[[noreturn]] void Exit(int code, FILE* stream, const std::string& line)
{
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    const bool written = std::fflush(stream) == 0;
    Halt(written || code != 0 ? code : 1);  // --version into a full disk has not answered
}

// The program's name in what it prints: argv[0]'s last part, as GLib names it (before the
// program name GDK gives the windows becomes the application id).
std::string& ProgramName()
{
    static std::string name;
    if (name.empty()) {
        const gchar* prgname = g_get_prgname();
        name = prgname ? std::string(prgname) : ExecutableName();
    }
    return name;
}

// The display GDK tried, in words: the one --display named, or what the environment names.
std::string DisplayNamed()
{
    if (const gchar* argument = gdk_get_display_arg_name()) return std::string(argument);
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string named;
    if (x11 && *x11) named = std::string("DISPLAY=") + x11;
    if (wayland && *wayland) named += (named.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + wayland;
    return named;
}

// Parses what the command line gives, as a program of `info`: returns once GTK has taken its
// options and the program name is set, or ends the program (help, version, a bad argument).
void ParseCommandLine(const ApplicationInfo& info)
{
    std::vector<std::string> arguments = ProcessArguments();
    if (arguments.empty()) arguments.push_back(ExecutableName());
    Strv argv(static_cast<gchar**>(g_malloc0_n(arguments.size() + 1, sizeof(gchar*))));
    for (std::size_t i = 0; i < arguments.size(); ++i) argv.get()[i] = g_strdup(arguments[i].c_str());

    gboolean version = FALSE;
    const GOptionEntry entries[] = {
        {"version", 'V', G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &version, "Show the version and exit", nullptr},
        {nullptr, 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
    OptionContext context(g_option_context_new(nullptr));
    if (!info.summary.empty()) g_option_context_set_summary(context.get(), info.summary.c_str());
    g_option_context_add_main_entries(context.get(), entries, nullptr);
    g_option_context_add_group(context.get(), gtk_get_option_group(FALSE));  // the context owns it

    // GLib names the program after argv[0] (the usage line of --help says it) and prints the help
    // and ends the program itself; GTK takes its options and initialises itself without a display.
    gchar** parsed = argv.release();
    GError* failure = nullptr;
    const bool ok = g_option_context_parse_strv(context.get(), &parsed, &failure) != FALSE;
    argv.reset(parsed);
    const GErrorOwner error(failure);
    const std::string name = ProgramName();  // before the program name becomes the id
    if (!ok) Exit(2, stderr, name + ": " + error.get()->message + " (" + name + " --help lists the options)");
    if (parsed && parsed[0] && parsed[1])
        Exit(2, stderr, name + ": unexpected argument '" + parsed[1] + "' (" + name + " takes options only)");
    if (version) Exit(0, stdout, name + " " + info.version);

    if (!Gives(arguments, "name")) g_set_prgname(info.id.c_str());
    if (!Gives(arguments, "class")) gdk_set_program_class(info.id.c_str());
}

}  // namespace

void OpenDisplay()
{
    if (const std::optional<ApplicationInfo> info = LinkedApplicationInfo()) ParseCommandLine(*info);
    if (gtk_init_check(nullptr, nullptr)) return;
    const std::string named = DisplayNamed();
    Exit(1, stderr,
         ProgramName() + ": cannot open the display" +
             (named.empty() ? ": none is named (no --display, and neither DISPLAY nor WAYLAND_DISPLAY is set)"
                            : " " + named));
}

}  // namespace tk::gtk
