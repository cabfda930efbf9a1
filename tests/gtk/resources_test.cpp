// Linked resources, the icon, the program's name, the error box and the end of the process.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtk_fixture.h"

namespace gtktest {
namespace {

using ResourcesTest = GtkTest;

TEST_F(ResourcesTest, LinkedResourcesAreFoundByName)
{
    std::ifstream file(POTOKI_TESTDATA, std::ios::binary);
    const std::vector<char> expected{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto data = Backend().ResourceData("TESTDATA");
    ASSERT_TRUE(data.has_value());
    // The sizes must match first: std::equal walks as many bytes as the file has and would read
    // past a shorter resource.
    ASSERT_EQ(data->size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const char*>(data->data())));
    EXPECT_FALSE(Backend().ResourceData("TFORM1").has_value());
    EXPECT_FALSE(Backend().ResourceData("testdata").has_value()) << "names are exact";
}

TEST_F(ResourcesTest, TheNameIsTheExecutablesFileName)
{
    EXPECT_EQ(Backend().ExecutableName(), "gtk_backend_tests");
}

TEST_F(ResourcesTest, FormsShowTheLinkedIconInItsSizes)
{
    tk::WindowParams params;
    params.text = "icon";
    params.bounds = {0, 0, 50, 50};
    auto form = Backend().CreateNativeWindow(params);
    GList* toplevels = gtk_window_list_toplevels();
    std::vector<int> sizes;
    for (GList* item = toplevels; item; item = item->next) {
        // A window may have no title, and a std::string must not be built from null.
        if (std::string(gtk_window_get_title(GTK_WINDOW(item->data)) ?: "") != "icon") continue;
        GList* icons = gtk_window_get_icon_list(GTK_WINDOW(item->data));
        for (GList* icon = icons; icon; icon = icon->next) sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(icon->data)));
        // Frees the list cells only; the pixbufs still belong to the window.
        g_list_free(icons);
    }
    g_list_free(toplevels);
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 48}));
}

// The box, answered from inside its own loop: caption, text (the library's CR LF as lines),
// modal, OK and Cancel, each answer as itself; a wake-up meanwhile is delivered there as one
// that is not the application's own loop's.
struct BoxSeen {
    GtkResponseType answer;
    std::string title, text;
    bool modal = false;
    std::vector<std::string> buttons;
};

// Runs as a timeout inside the box's own loop, a step per tick: wait for a visible box, raise a
// wake-up and wait until it is delivered, then record what the box shows and answer it.
gboolean AnswerTheBox(gpointer data)
{
    auto* seen = static_cast<BoxSeen*>(data);
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* box = nullptr;
    for (GList* item = toplevels; item; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) box = GTK_WIDGET(item->data);
    g_list_free(toplevels);
    if (!box) return G_SOURCE_CONTINUE;
    if (Events().woken.empty()) {
        // Further ticks may raise it again before it arrives, but wake-ups still pending merge
        // into one message, so the test can expect a single entry.
        Backend().Wake();
        return G_SOURCE_CONTINUE;  // answered once the wake-up has come
    }
    seen->title = gtk_window_get_title(GTK_WINDOW(box));
    gchar* text = nullptr;
    // g_object_get hands out a copy of the string, which has to be freed here.
    g_object_get(box, "text", &text, nullptr);
    seen->text = text ? text : "";
    g_free(text);
    seen->modal = gtk_window_get_modal(GTK_WINDOW(box));
    for (GtkResponseType response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response);
        seen->buttons.emplace_back(button ? gtk_button_get_label(GTK_BUTTON(button)) : "(none)");
    }
    // Comes last, as the response ends the box's loop and the widgets may not outlive it.
    gtk_dialog_response(GTK_DIALOG(box), seen->answer);
    return G_SOURCE_REMOVE;
}

TEST_F(ResourcesTest, TheErrorBoxAsksOkOrCancel)
{
    struct Case {
        GtkResponseType answer;
        tk::MessageBoxResult result;
    };
    // Closing the box without pressing a button counts as Cancel.
    const Case cases[] = {{GTK_RESPONSE_OK, tk::MessageBoxResult::Ok},
                          {GTK_RESPONSE_CANCEL, tk::MessageBoxResult::Cancel},
                          {GTK_RESPONSE_DELETE_EVENT, tk::MessageBoxResult::Cancel}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        Drain();
        BoxSeen seen{c.answer, {}, {}, false, {}};
        const guint poll = g_timeout_add(10, &AnswerTheBox, &seen);
        const tk::MessageBoxResult result = Backend().ShowErrorBox("potoki", "Failed.\r\n\r\nPress OK.\r\nOr not.");
        // Once answered, the timeout has removed itself, and g_source_remove with its id would log
        // a critical; removal by data merely finds nothing. If the box returned unanswered, this
        // stops the timer before `seen` goes out of scope.
        g_source_remove_by_user_data(&seen);
        (void)poll;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(seen.title, "potoki");
        EXPECT_EQ(seen.text, "Failed.\n\nPress OK.\nOr not.");
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.buttons, (std::vector<std::string>{"_Cancel", "_OK"}));
        EXPECT_EQ(Events().woken, std::vector<bool>{false});
    }
}

TEST(HaltTest, EndsTheProcessAtOnceWithTheCode)
{
    // The threadsafe style runs the binary afresh for the child instead of carrying on in a bare
    // fork, where other threads' locks could stay held.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Backend().Halt(7), ::testing::ExitedWithCode(7), "");
    // Code 0 is no empty check: EXPECT_EXIT also fails when the statement returns instead of
    // ending the process.
    EXPECT_EXIT(Backend().Halt(0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace gtktest
