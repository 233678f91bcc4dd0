// The GTK application on a real display (run under run_e2e.sh): windows from
// the configuration, the order of start-up, navigation and posting from other
// threads, exit requests from windows and signals, the menu bar with its
// shortcuts, the editing commands inside a page, and trays.
//
// Each test runs the application and does its work inside the setup hook,
// turning the main loop by hand while it waits for something; the last step
// asks the loop to exit so that run() returns.

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/permissions.h"
#include "config/shell_config.h"
#include "pages/builtin_pages.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/web_rendering.h"
#include "platform/gtk/webkit_compat.h"
#include "scripting/script_interface.h"

namespace kesta::platform::gtk {
namespace {

using namespace std::chrono_literals;

// An upper limit and not a delay: waits end as soon as their condition holds, so its length is
// felt only when something fails.
constexpr auto WAIT = 20s;

// Built on the first call and shared by all tests of this process, which build one application
// after another from it.
GtkPlatform& platform() {
  static GtkPlatform instance{std::string(config::APP_IDENTIFIER)};
  return instance;
}

// Turns the main loop until `done` holds or `timeout` passes.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = WAIT) {
  // The steady clock does not jump when the system time is set, so the limit holds.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so one that already holds succeeds without a turn of
  // the loop. `done` may itself turn the loop, as it does where it calls evaluate().
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE keeps the iteration from blocking. A blocking one could sleep past the deadline when
    // no source is ready; the short sleep below keeps the polling from taking a whole core.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The body goes into the URL unescaped, so it must not contain '#', which would begin a fragment.
// Tests compare the view's address with this same string.
std::string page(const std::string& body) { return "data:text/html," + body; }

// Takes the real configuration and replaces the first page alone, so labels, titles and sizes in
// the tests are those that make_shell_config gives.
config::ShellConfig shell_config(const std::string& initial_url) {
  auto config = config::make_shell_config();
  EXPECT_TRUE(config);
  for (auto& window : config->windows) window.initial_url = initial_url;
  return std::move(*config);
}

// Consumes both arguments. A failed build is recorded with its message and gives null, so callers
// assert on the result before they use it. The cast is unchecked and relies on this platform
// building GtkApp objects.
std::shared_ptr<GtkApp> build(AppBuilder builder, config::ShellConfig config) {
  auto app = platform().build(std::move(builder), std::move(config));
  EXPECT_TRUE(app) << (app ? "" : app.error().message);
  if (!app) return nullptr;
  return std::static_pointer_cast<GtkApp>(*app);
}

// Both conditions are needed: while a new page is loading the address can already be the new one,
// and a view that has finished loading may still show the previous page. The address is null
// before anything was loaded.
bool loaded(WebKitWebView* view, const std::string& url) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && url == uri && !webkit_web_view_is_loading(view);
}

// Evaluates `script` in the page and returns its value as a string.
std::string evaluate(WebKitWebView* view, const std::string& script) {
  // The callback writes here through a raw pointer, which is why the function turns the loop until
  // `done` is set and does not return right after starting the script.
  struct Outcome {
    bool done = false;
    std::string value;
  } outcome;
  compat::evaluate_javascript(
      view, script.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GErrorPtr error;
        const GCharPtr text =
            compat::evaluate_javascript_finish_string(WEBKIT_WEB_VIEW(source), result, error.out());
        // A script that fails yields "error: " and the reason, so a comparison in the test fails
        // with the cause in its output.
        out->value = text ? text.get() : std::string("error: ") + error.message();
        out->done = true;
      },
      &outcome);
  EXPECT_TRUE(spin_until([&] { return outcome.done; })) << script;
  return outcome.value;
}

// A run-event handler that calls `body` when the loop is ready: every
// configured window has its menu bar and its web view by then (the setup
// hook runs before either exists).
RunEventHandler on_ready(std::function<void(App&)> body) {
  // The body is moved into the handler, which keeps it for as long as the application holds the
  // handler. Events other than Ready pass through untouched, so an exit requested by the body goes
  // ahead.
  return [body = std::move(body)](App& app, RunEvent& event) {
    if (event.kind() == RunEventKind::Ready) body(app);
  };
}

// The window is on screen when the setup hook runs, so that the backend
// starts beside the web engine's loading; the web view comes after the hook
// and loads the first page before the ready event.
TEST(GtkAppTest, WindowExistsBeforeSetupItsWebViewBeforeReady) {
  // The hook and the run handler both append to this, so the comparison at the end shows their
  // order.
  std::vector<std::string> order;
  AppBuilder builder;
  builder.set_setup([&](App& app) {
    auto& gtk = static_cast<GtkApp&>(app);
    GtkWindow* window = gtk.window(config::MAIN_WINDOW_LABEL);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(window)));
    EXPECT_STREQ(gtk_window_get_title(window), "Kesta");
    EXPECT_TRUE(gtk_window_get_resizable(window));
    int width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(width, 1680);
    EXPECT_EQ(height, 1050);
    EXPECT_NE(gtk_window_get_icon(window), nullptr);
    // Pins down the order of start-up: the window is already mapped, but nothing may count on a
    // web view in the setup hook.
    EXPECT_EQ(gtk.web_view(config::MAIN_WINDOW_LABEL), nullptr);
    order.push_back("setup");
  });
  auto app = build(std::move(builder), shell_config(std::string(pages::LOADING_PAGE_URL)));
  ASSERT_TRUE(app);
  // No window before the application runs.
  EXPECT_EQ(app->window(config::MAIN_WINDOW_LABEL), nullptr);
  std::vector<RunEventKind> events;
  app->run([&](App& a, RunEvent& event) {
    events.push_back(event.kind());
    if (event.kind() != RunEventKind::Ready) return;
    order.push_back("ready");
    auto& gtk = static_cast<GtkApp&>(a);
    WebKitWebView* view = gtk.web_view(config::MAIN_WINDOW_LABEL);
    ASSERT_NE(view, nullptr);
    // The first page loads without any server: it is a data URL.
    EXPECT_TRUE(spin_until([&] { return loaded(view, std::string(pages::LOADING_PAGE_URL)); }));
    EXPECT_EQ(evaluate(view, "document.querySelector('.word').textContent"), "kesta");
    // A built-in page gets nothing from the permission table, so it goes
    // without the script interface and the isolated world behind it.
    EXPECT_EQ(evaluate(view, "typeof window.__KESTA__"), "undefined");
    a.request_exit();
  });
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "ready"}));
  // The whole list is compared, so an event that is repeated or out of place fails too.
  EXPECT_EQ(events, (std::vector<RunEventKind>{RunEventKind::Ready, RunEventKind::ExitRequested,
                                               RunEventKind::Exit}));
  // run() has returned and no loop is left to do the work, so both calls must refuse with false
  // and not accept something that would be lost.
  EXPECT_FALSE(app->post_to_main([] {}));
  EXPECT_FALSE(app->navigate(config::MAIN_WINDOW_LABEL, page("late")));
}

// A navigation asked for while the web view is still to come (a backend
// that listens at once) is not lost: it follows the first page.
TEST(GtkAppTest, NavigationFromAnotherThreadBeforeTheWebViewExistsLoadsThePageAfterTheFirst) {
  const std::string first = page("<p>first</p>");
  const std::string target = page("<p>moved</p>");
  // The two flags start out as the opposite of what is expected, so a call that was not made
  // cannot pass for a right answer.
  bool unknown_accepted = true;
  bool main_accepted = false;
  std::vector<std::string> committed;
  AppBuilder builder;
  builder.set_setup([&](App& app) {
    // The main thread waits in join() and turns no loop meanwhile, so navigate() has to answer
    // without the main thread's help; if it waited for the loop, this would hang. The join also
    // makes the two results visible to the test's thread.
    std::thread([&] {
      unknown_accepted = app.navigate("nowhere", target);
      main_accepted = app.navigate(config::MAIN_WINDOW_LABEL, target);
    }).join();
  });
  auto app = build(std::move(builder), shell_config(first));
  ASSERT_TRUE(app);
  app->run([&](App& a, RunEvent& event) {
    if (event.kind() != RunEventKind::Ready) return;
    auto& gtk = static_cast<GtkApp&>(a);
    WebKitWebView* view = gtk.web_view(config::MAIN_WINDOW_LABEL);
    ASSERT_NE(view, nullptr);
    // The shell's first page was asked for first.
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), first);
    // No further call is made here: the navigation accepted during setup has to follow by itself
    // once the loop turns.
    EXPECT_TRUE(spin_until([&] { return loaded(view, target); }));
    EXPECT_EQ(evaluate(view, "document.body.textContent"), "moved");
    a.request_exit();
  });
  EXPECT_FALSE(unknown_accepted);
  EXPECT_TRUE(main_accepted);
}

// Once the web view exists, a navigation from another thread goes straight
// to it.
TEST(GtkAppTest, NavigationFromAnotherThreadLoadsThePage) {
  const std::string target = page("<p>moved</p>");
  bool accepted = false;
  auto app = build(AppBuilder{}, shell_config(page("<p>first</p>")));
  ASSERT_TRUE(app);
  app->run([&](App& a, RunEvent& event) {
    if (event.kind() != RunEventKind::Ready) return;
    // As in the test above, the main thread is held in join(), so the answer cannot depend on the
    // loop. The page itself loads later, in spin_until.
    std::thread([&] { accepted = a.navigate(config::MAIN_WINDOW_LABEL, target); }).join();
    WebKitWebView* view = static_cast<GtkApp&>(a).web_view(config::MAIN_WINDOW_LABEL);
    EXPECT_TRUE(spin_until([&] { return loaded(view, target); }));
    EXPECT_EQ(evaluate(view, "document.body.textContent"), "moved");
    a.request_exit();
  });
  EXPECT_TRUE(accepted);
}

// Three threads post 300 numbered tasks each. Every task notes its number under its thread, so a
// lost, doubled or reordered task shows in that thread's list.
TEST(GtkAppTest, PostedTasksRunOnTheMainThreadInOrderPerThread) {
  constexpr int THREADS = 3;
  constexpr int PER_THREAD = 300;
  std::vector<std::vector<int>> seen(THREADS);
  // Atomic because it is counted up in exactly the case where a task runs on a wrong thread.
  // `seen` and `ran` are plain, as they belong to the main thread when all is well.
  std::atomic<int> off_main{0};
  int ran = 0;
  AppBuilder builder;
  builder.set_setup([&](App& app) {
    // The setup hook runs on the main thread, so its id is what the tasks compare with.
    const auto main_id = std::this_thread::get_id();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      // `t` is copied because the loop goes on changing it while the thread runs; the rest is
      // taken by reference and outlives the threads, which are joined below.
      threads.emplace_back([&, t] {
        for (int i = 0; i < PER_THREAD; ++i) {
          // `t` and `i` are copied again, since the task runs after the loop that posts it has
          // moved on. A refused task ends the posting of this thread.
          ASSERT_TRUE(app.post_to_main([&, t, i, main_id] {
            if (std::this_thread::get_id() != main_id) ++off_main;
            seen[t].push_back(i);
            ++ran;
          }));
        }
      });
    }
    // No loop turns during the joins, so posting must not wait for a task to run. The 900 tasks
    // stand in the queue until spin_until takes them.
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(spin_until([&] { return ran == THREADS * PER_THREAD; }));
    app.request_exit();
  });
  auto app = build(std::move(builder), shell_config(page("tasks")));
  ASSERT_TRUE(app);
  app->run([](App&, RunEvent&) {});
  EXPECT_EQ(off_main.load(), 0);
  for (int t = 0; t < THREADS; ++t) {
    // The size comes first because the loop below indexes by it. Order is checked within a thread;
    // nothing is said about how the threads' tasks mix.
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(PER_THREAD));
    for (int i = 0; i < PER_THREAD; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

// Ready asks for the exit, the first request is prevented, and a posted task asks again. The
// second request is let through, which gives the four events at the end.
TEST(GtkAppTest, APreventedExitRequestKeepsTheLoopRunning) {
  int requests = 0;
  bool ran_after_prevent = false;
  AppBuilder builder;
  auto app = build(std::move(builder), shell_config(page("exit")));
  ASSERT_TRUE(app);
  std::vector<RunEventKind> events;
  app->run([&](App& a, RunEvent& event) {
    events.push_back(event.kind());
    if (event.kind() == RunEventKind::Ready) a.request_exit();
    // The count goes up for exit requests alone, because the left side of && is tested first. On
    // the second request it is 2 and the block is skipped.
    if (event.kind() == RunEventKind::ExitRequested && ++requests == 1) {
      event.prevent_exit();
      // Posting, instead of asking again on the spot, is what shows that the loop still turns: the
      // task can run only if the prevented request did not stop it.
      a.post_to_main([&] {
        ran_after_prevent = true;
        a.request_exit();
      });
    }
  });
  EXPECT_TRUE(ran_after_prevent);
  EXPECT_EQ(events, (std::vector<RunEventKind>{RunEventKind::Ready, RunEventKind::ExitRequested,
                                               RunEventKind::ExitRequested, RunEventKind::Exit}));
}

class GtkSignalTest : public ::testing::TestWithParam<int> {};

// The signal is sent from the setup hook, yet Ready is expected ahead of the exit request, so a
// request that comes early must not cut the start-up short. The default action of these signals
// ends the process, so the application's handling has to be in place before the hook runs.
TEST_P(GtkSignalTest, TheSignalIsAnExitRequest) {
  const int signal_number = GetParam();
  AppBuilder builder;
  builder.set_setup([signal_number](App&) {
    // From another thread, as a signal from outside would arrive.
    std::thread([signal_number] { kill(getpid(), signal_number); }).join();
  });
  auto app = build(std::move(builder), shell_config(page("signal")));
  ASSERT_TRUE(app);
  std::vector<RunEventKind> events;
  app->run([&](App&, RunEvent& event) { events.push_back(event.kind()); });
  EXPECT_EQ(events, (std::vector<RunEventKind>{RunEventKind::Ready, RunEventKind::ExitRequested,
                                               RunEventKind::Exit}));
}

// Each signal becomes a test of its own, with an application of its own.
INSTANTIATE_TEST_SUITE_P(ExitSignals, GtkSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// Closing the window is all this test does to end the run: no code here asks for the exit, so
// run() returns only if losing the last window leads to one.
TEST(GtkAppTest, ClosingTheLastWindowReportsCloseThenDestroyThenAnExitRequest) {
  std::vector<std::string> seen;
  AppBuilder builder;
  // The label is recorded with the event, so the test also shows that the handler is told which
  // window it concerns, even for one being destroyed.
  builder.add_window_event_handler([&](const WindowRef& window, const WindowEvent& event) {
    if (event.kind == WindowEventKind::CloseRequested) seen.push_back("close:" + window.label);
    if (event.kind == WindowEventKind::Destroyed) seen.push_back("destroyed:" + window.label);
  });
  builder.set_setup(
      [](App& app) { gtk_window_close(static_cast<GtkApp&>(app).window(config::MAIN_WINDOW_LABEL)); });
  auto app = build(std::move(builder), shell_config(page("close")));
  ASSERT_TRUE(app);
  app->run([&](App& a, RunEvent& event) {
    // An exit that follows from closing a window carries no exit code, and by then the application
    // no longer finds the window under its label. The request is not prevented, so the run ends.
    if (event.kind() == RunEventKind::ExitRequested) {
      seen.push_back("exit-requested");
      EXPECT_FALSE(event.exit_code().has_value());
      EXPECT_EQ(static_cast<GtkApp&>(a).window(config::MAIN_WINDOW_LABEL), nullptr);
    }
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"close:main", "destroyed:main", "exit-requested"}));
}

// The menu that the menu tests share: one item with an id and a shortcut of its own, and the
// standard editing items with a separator after Redo. "Primary" is the Control key here, which is
// how the tests press it.
Menu application_menu() {
  std::vector<MenuEntry> edit;
  for (auto item : {StandardItem::Undo, StandardItem::Redo, StandardItem::Separator, StandardItem::Cut,
                    StandardItem::Copy, StandardItem::Paste, StandardItem::SelectAll}) {
    edit.push_back(make_standard_item(item));
  }
  auto quit = make_menu_item("quit", "Quit Kesta", Availability::Enabled, "Primary+Q");
  auto kesta = make_submenu("Kesta", Availability::Enabled, {*quit});
  // The editing items are moved into the submenu, so `edit` is not to be used after this.
  auto edit_menu = make_submenu("Edit", Availability::Enabled, std::move(edit));
  return Menu{{*kesta, *edit_menu}};
}

// Lists the labels in the order of display. They keep the underscore that marks the mnemonic, so
// Cut reads "Cu_t".
std::vector<std::string> labels_of(GtkWidget* shell) {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* it = children; it; it = it->next) {
    GtkWidget* child = GTK_WIDGET(it->data);
    // Asked first because a separator is a menu item too and would otherwise come out as an empty
    // label.
    if (GTK_IS_SEPARATOR_MENU_ITEM(child)) {
      labels.emplace_back("-");
    } else {
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(child));
      labels.emplace_back(label ? label : "");
    }
  }
  // The list belongs to the caller but the widgets in it do not, so the nodes alone are freed.
  g_list_free(children);
  return labels;
}

// Relies on the window's single child being a container that holds the menu bar beside the web
// view. Gives null when there is no bar in it.
GtkWidget* find_menu_bar(GtkWindow* window) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* bar = nullptr;
  for (GList* it = children; it; it = it->next) {
    if (GTK_IS_MENU_BAR(it->data)) bar = GTK_WIDGET(it->data);
  }
  g_list_free(children);
  return bar;
}

TEST(GtkAppTest, TheMenuBarSitsInTheWindowAndItsShortcutsReachEveryHandlerInOrder) {
  std::vector<std::string> calls;
  AppBuilder builder;
  builder.set_menu_builder([](App&) -> Result<Menu> { return application_menu(); });
  builder.add_menu_handler([&](App&, const MenuEvent& event) { calls.push_back("first:" + event.id); });
  builder.add_menu_handler([&](App&, const MenuEvent& event) { calls.push_back("second:" + event.id); });
  auto when_ready = [&](App& app) {
    GtkWindow* window = static_cast<GtkApp&>(app).window(config::MAIN_WINDOW_LABEL);
    GtkWidget* bar = find_menu_bar(window);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(labels_of(bar), (std::vector<std::string>{"Kesta", "Edit"}));
    // The labels checked just above make index 1 the Edit item. Its submenu belongs to the item,
    // so it stays valid after the list is freed.
    GList* top = gtk_container_get_children(GTK_CONTAINER(bar));
    GtkWidget* edit_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(g_list_nth_data(top, 1)));
    g_list_free(top);
    EXPECT_EQ(labels_of(edit_menu),
              (std::vector<std::string>{"_Undo", "_Redo", "-", "Cu_t", "_Copy", "_Paste", "Select _All"}));

    // Control-Q through the window's accelerators, as a key press would.
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_q, GDK_CONTROL_MASK));
    // The editing shortcuts act on the page and are not menu events.
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_c, GDK_CONTROL_MASK));
    app.request_exit();
  };
  auto app = build(std::move(builder), shell_config(page("menu")));
  ASSERT_TRUE(app);
  app->run(on_ready(when_ready));
  // Two entries for two shortcuts: Control-Q reaches both handlers in the order they were added,
  // and Control-C reaches neither. The comparison waits until run() has returned, so it does not
  // matter whether handlers run within the key press or after it.
  EXPECT_EQ(calls, (std::vector<std::string>{"first:quit", "second:quit"}));
}

// Drives the editing items through the window's shortcuts and reads the effect back from the page.
// The steps build on each other: the copy needs the selection, the paste needs the copy, and undo
// and redo need the paste.
TEST(GtkAppTest, EditingShortcutsWorkInsideTextFieldsOfThePage) {
  const std::string url = page(
      "<input id=a value=hello><input id=b>"
      "<script>document.getElementById('a').focus();</script>");
  AppBuilder builder;
  builder.set_menu_builder([](App&) -> Result<Menu> { return application_menu(); });
  auto when_ready = [&](App& app) {
    auto& gtk = static_cast<GtkApp&>(app);
    GtkWindow* window = gtk.window(config::MAIN_WINDOW_LABEL);
    WebKitWebView* view = gtk.web_view(config::MAIN_WINDOW_LABEL);
    // The fields must exist before a script or a key can reach them, so the test stops here if the
    // page does not load.
    ASSERT_TRUE(spin_until([&] { return loaded(view, url); }));
    auto key = [&](guint keyval, int modifiers) {
      EXPECT_TRUE(
          gtk_accel_groups_activate(G_OBJECT(window), keyval, static_cast<GdkModifierType>(modifiers)));
    };
    // Ctrl+A selects the field's text, Ctrl+C copies it.
    evaluate(view, "document.getElementById('a').focus(), 'ok'");
    key(GDK_KEY_a, GDK_CONTROL_MASK);
    // The command takes effect in the page some time after the key press, so the page is asked
    // until the answer is right. "hello" selected from 0 to 5 gives "5".
    EXPECT_TRUE(spin_until([&] {
      return evaluate(view,
                      "String(document.getElementById('a').selectionEnd - "
                      "document.getElementById('a').selectionStart)") == "5";
    }));
    key(GDK_KEY_c, GDK_CONTROL_MASK);
    // Ctrl+V pastes into the second field.
    evaluate(view, "document.getElementById('b').focus(), 'ok'");
    // The copied text may not be on the clipboard yet when the first paste is made, so the key is
    // pressed again whenever a second passes without the text showing up.
    EXPECT_TRUE(spin_until([&] {
      key(GDK_KEY_v, GDK_CONTROL_MASK);
      return spin_until([&] { return evaluate(view, "document.getElementById('b').value") == "hello"; },
                        1000ms);
    }));
    // Ctrl+Z undoes the paste; Shift+Ctrl+Z brings it back.
    key(GDK_KEY_z, GDK_CONTROL_MASK);
    // Waiting for the empty field before the redo makes sure that the undo has arrived. A script
    // error would give text and so is not taken for an empty field.
    EXPECT_TRUE(spin_until([&] { return evaluate(view, "document.getElementById('b').value").empty(); }));
    // Nothing is typed between undo and redo, since a new edit would discard what there is to
    // redo.
    key(GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    EXPECT_TRUE(spin_until([&] { return evaluate(view, "document.getElementById('b').value") == "hello"; }));
    // Ctrl+X cuts the selected text out of the first field.
    evaluate(view, "document.getElementById('a').focus(), document.getElementById('a').select(), 'ok'");
    key(GDK_KEY_x, GDK_CONTROL_MASK);
    EXPECT_TRUE(spin_until([&] { return evaluate(view, "document.getElementById('a').value").empty(); }));
    app.request_exit();
  };
  auto app = build(std::move(builder), shell_config(url));
  ASSERT_TRUE(app);
  app->run(on_ready(when_ready));
}

// A facility whose start reports an error, to show that build() passes the reason on with the
// facility's name in front.
class FailingFacility final : public Facility {
 public:
  Result<void> start(App&) override { return Error{"no rendezvous"}; }
};

// Each case spoils a fresh builder in one way and expects build() to return the message, without
// the application ever being run.
TEST(GtkAppTest, BuildFailuresComeBackAsErrors) {
  struct Case {
    const char* name;
    std::function<void(AppBuilder&)> setup;
    std::string expected;
  };
  const Case cases[] = {
      {"facility",
       [](AppBuilder& b) { b.register_facility("single-instance", std::make_shared<FailingFacility>()); },
       "facility \"single-instance\": no rendezvous"},
      {"menu builder",
       [](AppBuilder& b) { b.set_menu_builder([](App&) -> Result<Menu> { return Error{"no menu"}; }); },
       "no menu"},
      {"unknown key",
       [](AppBuilder& b) {
         b.set_menu_builder([](App&) -> Result<Menu> {
           // The key name is plain text at this point, so an unknown one comes to light as the
           // error of build(), with the item's id to find it by.
           auto item = make_menu_item("odd", "Odd", Availability::Enabled, "Primary+Frobnicate");
           auto sub = make_submenu("Kesta", Availability::Enabled, {*item});
           return Menu{{*sub}};
         });
       },
       "menu item \"odd\": unknown shortcut key \"Frobnicate\""},
  };
  for (const auto& c : cases) {
    AppBuilder builder;
    c.setup(builder);
    // Calls the platform directly, because the build() helper above would record the expected
    // failure as a failure of the test.
    auto app = platform().build(std::move(builder), shell_config(page("never")));
    // error() may be read only when there is no application, so this has to stop the test before
    // the next line.
    ASSERT_FALSE(app) << c.name;
    EXPECT_EQ(app.error().message, c.expected) << c.name;
  }
}

TEST(GtkAppTest, ATrayJoinsTheMenuHandlersUntilItsHandleIsReleased) {
  std::vector<std::string> calls;
  AppBuilder builder;
  builder.add_menu_handler([&](App&, const MenuEvent& event) { calls.push_back("app:" + event.id); });
  builder.set_setup([&](App& app) {
    auto& gtk = static_cast<GtkApp&>(app);
    // The tray's item and handler are its own, beside the handler that the builder registered for
    // the application.
    TraySpec spec;
    spec.id = "kesta-test-tray";
    spec.items.push_back(*make_menu_item("open", "Open", Availability::Enabled, std::nullopt));
    spec.icon = app.default_window_icon();
    spec.handler = [&](App&, const MenuEvent& event) { calls.push_back("tray:" + event.id); };
    auto tray = app.create_tray(std::move(spec));
    ASSERT_TRUE(tray) << tray.error().message;
    EXPECT_EQ((*tray)->id(), "kesta-test-tray");
    // The event is handed to the application directly, so the test needs no click on a tray icon.
    // Both handlers must see it, the application's first.
    gtk.deliver_menu_event("open");
    // Lets go of the tray's handle. The next event must then reach the application's handler
    // alone, which is why "after" appears once in the expected list.
    tray->reset();
    gtk.deliver_menu_event("after");
    app.request_exit();
  });
  auto app = build(std::move(builder), shell_config(page("tray")));
  ASSERT_TRUE(app);
  app->run([](App&, RunEvent&) {});
  EXPECT_EQ(calls, (std::vector<std::string>{"app:open", "tray:open", "app:after"}));
}

// A loopback port on which nothing listens: bound, then released.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which asks the kernel for any free one; getsockname below reads back the
  // number it gave.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST(GtkAppTest, PlatformRecordsGoThroughTheInstalledSink) {
  // Keeps each record as "target: message", the form in which the expectations are written. The
  // level is not kept.
  struct Sink final : LogSink {
    void write_record(std::string_view target, LogLevel, std::string_view message) override {
      std::lock_guard lock(mutex);
      records.emplace_back(std::string(target) + ": " + std::string(message));
    }
    std::mutex mutex;  // guards records
    std::vector<std::string> records;
  };
  auto sink = std::make_shared<Sink>();
  AppBuilder builder;
  auto when_ready = [&](App& app) {
    app.install_log_sink(sink);
    g_warning("a warning from %s", "the test");
    // A navigation that fails is logged under the platform's domain.
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    app.navigate(config::MAIN_WINDOW_LABEL, refused);
    EXPECT_TRUE(spin_until([&] {
      // The lock is held for one look through the records and released before the loop turns
      // again. Keeping it across the wait would block the very record that is awaited.
      std::lock_guard lock(sink->mutex);
      for (const auto& r : sink->records) {
        // Compares the beginning only, since the reason that follows "failed" comes from the
        // network layer and is not fixed here.
        if (r.rfind("kesta-gtk: window \"main\": loading " + refused + " failed", 0) == 0) return true;
      }
      return false;
    })) <<
        [&] {
          // Runs only when the wait has failed, as gtest evaluates streamed text just then, and
          // lists the records that did arrive.
          std::lock_guard lock(sink->mutex);
          std::string all;
          for (const auto& r : sink->records) all += r + "\n";
          return all;
        }();
    app.install_log_sink(nullptr);
    app.request_exit();
  };
  auto app = build(std::move(builder), shell_config(page("log")));
  ASSERT_TRUE(app);
  app->run(on_ready(when_ready));
  std::lock_guard lock(sink->mutex);
  // The platform's note of the renderer it chose before there was a sink
  // comes first; g_warning in a test program carries no domain.
  std::vector<std::string> first;
  if (cpu_drawing_chosen()) first.push_back(std::string("kesta-gtk: ") + CPU_DRAWING_NOTE);
  first.push_back("kesta: a warning from the test");
  // More records may follow, such as the failed navigation, so the size is a minimum and the
  // opening records alone are compared. The check also keeps the range below within the vector.
  ASSERT_GE(sink->records.size(), first.size());
  EXPECT_EQ(std::vector<std::string>(sink->records.begin(), sink->records.begin() + first.size()), first);
}

// The user's own front end: a listener of this process on a loopback port
// of its own, which the configuration names as the front-end address, so
// that its pages are local content for the shell's real check of who
// listens.
class UsersFrontEnd {
 public:
  // Close-on-exec keeps the listener out of programs that this process starts, so the port stays
  // this process's own.
  UsersFrontEnd() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening is enough: nothing in this class accepts a connection or serves a page. The kernel
    // holds arriving connections in the queue.
    EXPECT_EQ(listen(m_fd, 4), 0);
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_url = "http://localhost:" + std::to_string(ntohs(address.sin_port)) + "/";
  }
  // The port is held for the object's lifetime, so the object has to outlive the application that
  // is configured with its address.
  ~UsersFrontEnd() { close(m_fd); }
  // A copy would close the same descriptor a second time, perhaps after the number had been given
  // to something else.
  UsersFrontEnd(const UsersFrontEnd&) = delete;
  UsersFrontEnd& operator=(const UsersFrontEnd&) = delete;

  const std::string& url() const { return m_url; }

 private:
  int m_fd;
  std::string m_url;
};

// A request from local content in the window "main", answered as JSON or
// as the error text.
struct LocalRequest {
  // Held by reference, so a LocalRequest must not outlive the application.
  App& app;
  std::string page_url;
  Result<nlohmann::json> operator()(const std::string& operation,
                                    const nlohmann::json& args = nlohmann::json::object()) const {
    // The envelope of a script request: the operation's name under "cmd" and its arguments under
    // "args", an empty object when the caller gives none.
    const nlohmann::json body = {{"cmd", operation}, {"args", args}};
    // The request goes straight to the application with `page_url` as the asking page, so the
    // window does not have to show that page.
    auto answer = app.handle_script_request(config::MAIN_WINDOW_LABEL, page_url, body.dump());
    if (!answer) return answer.error();
    return nlohmann::json::parse(*answer);
  }
};

std::shared_ptr<GtkApp> build_with_table(AppBuilder builder, config::ShellConfig config,
                                         const UsersFrontEnd& front_end) {
  // The address is set before the table is built, because the table is made from this
  // configuration. The configuration is moved away last, once both have been done.
  config.front_end_address = front_end.url();
  scripting::ScriptInterface::install(builder)->set_permissions(
      std::make_shared<const config::PermissionTable>(config::build_permission_table(config)));
  return build(std::move(builder), std::move(config));
}

TEST(GtkAppTest, WindowOperationsAnswerBadArgumentsWithAnErrorAndActOnTheirWindow) {
  // Declared ahead of the application, so it is destroyed after it and the port stays open for the
  // whole run.
  UsersFrontEnd front_end;
  AppBuilder builder;
  auto when_ready = [&](App& app) {
    auto& gtk = static_cast<GtkApp&>(app);
    LocalRequest request{app, front_end.url()};
    GtkWindow* window = gtk.window(config::MAIN_WINDOW_LABEL);
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));

    // `error` is the complete message, so a change of wording in the shell has to be made here as
    // well.
    struct Case {
      const char* operation;
      nlohmann::json args;
      const char* error;
    };
    const std::string whole = " must be a whole number from -32767 to 32767";
    // Bad labels come in two kinds, a value that is not a string and a name no window has, spread
    // over the operations so that many of them show their own check. Without a label the request
    // concerns the asking window: hiding with no arguments is refused because "main" is the last
    // one on screen.
    const Case cases[] = {
        {"window:is_minimized", {{"label", 3}}, "\"label\" must be a string when given"},
        {"window:is_decorated", {{"label", "nowhere"}}, "no window \"nowhere\""},
        {"window:is_resizable", {{"label", false}}, "\"label\" must be a string when given"},
        {"window:is_maximizable", {{"label", "nowhere"}}, "no window \"nowhere\""},
        {"window:is_minimizable", {{"label", 1.5}}, "\"label\" must be a string when given"},
        {"window:is_closable", {{"label", "nowhere"}}, "no window \"nowhere\""},
        {"window:is_visible", {{"label", nlohmann::json::array()}}, "\"label\" must be a string when given"},
        {"window:is_enabled", {{"label", "nowhere"}}, "no window \"nowhere\""},
        {"window:is_always_on_top",
         {{"label", nlohmann::json::object()}},
         "\"label\" must be a string when given"},
        {"window:current_monitor", {{"label", 0}}, "\"label\" must be a string when given"},
        {"window:current_monitor", {{"label", "nowhere"}}, "no window \"nowhere\""},
        {"window:monitor_from_point", nlohmann::json::object(),
         "\"x\" must be a whole number from -32767 to 32767"},
        {"window:monitor_from_point",
         {{"x", 1}, {"y", "2"}},
         "\"y\" must be a whole number from -32767 to 32767"},
        {"window:hide", {{"label", 7}}, "\"label\" must be a string when given"},
        {"window:hide", nlohmann::json::object(),
         "the last window on screen cannot be hidden: nothing could show it again"},
        {"window:show", {{"label", "nowhere"}}, "no window \"nowhere\""},
        {"window:minimize", {{"label", true}}, "\"label\" must be a string when given"},
        {"window:set_focus", {{"label", "nowhere"}}, "no window \"nowhere\""},
        {"window:set_resizable", nlohmann::json::object(), "\"resizable\" must be true or false"},
        {"window:set_resizable", {{"resizable", "no"}}, "\"resizable\" must be true or false"},
        {"window:set_resizable",
         {{"resizable", false}, {"label", 2}},
         "\"label\" must be a string when given"},
        {"window:set_always_on_top", {{"always_on_top", 1}}, "\"always_on_top\" must be true or false"},
        {"window:set_always_on_top", {{"always_on_top", nullptr}}, "\"always_on_top\" must be true or false"},
        {"webview:toggle_devtools", {{"label", 9}}, "\"label\" must be a string when given"},
        {"webview:toggle_devtools", {{"label", "nowhere"}}, "no window \"nowhere\""},
        // The view shows the built-in loading page, which is not local
        // content, whoever asks.
        {"webview:toggle_devtools", nlohmann::json::object(),
         "the developer tools open on local content only"},
    };
    for (const auto& c : cases) {
      auto answer = request(c.operation, c.args);
      // The answer is streamed only when the assertion fails, which is exactly when there is one
      // to print.
      ASSERT_FALSE(answer) << c.operation << " " << c.args.dump() << " answered " << answer->dump();
      EXPECT_EQ(answer.error().message, c.error) << c.operation << " " << c.args.dump();
    }
    // Nothing of it changed the window, and the view kept its developer
    // extras off.
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
    EXPECT_TRUE(gtk_window_get_resizable(window));
    WebKitWebView* view = gtk.web_view(config::MAIN_WINDOW_LABEL);
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));

    // What a page reads is what the toolkit holds.
    EXPECT_EQ(*request("window:set_resizable", {{"resizable", false}}), nullptr);
    // Asks the toolkit first and the page's operations after it, so a value that was merely
    // remembered by the shell would not pass.
    EXPECT_FALSE(gtk_window_get_resizable(window));
    EXPECT_EQ(*request("window:is_resizable"), false);
    // Nothing set this directly: a window that cannot be resized is reported as one that cannot be
    // maximized either.
    EXPECT_EQ(*request("window:is_maximizable"), false);
    EXPECT_EQ(*request("window:set_resizable", {{"resizable", true}}), nullptr);
    EXPECT_EQ(*request("window:is_resizable"), true);
    // Read after the window was made resizable again, so these show it in its ordinary state.
    for (const char* always_true : {"window:is_decorated", "window:is_closable", "window:is_minimizable",
                                    "window:is_visible", "window:is_enabled"}) {
      EXPECT_EQ(*request(always_true), true) << always_true;
    }
    EXPECT_EQ(*request("window:is_minimized"), false);

    // The screen of run_e2e.sh: one monitor of 2560x1600 at the origin.
    auto monitors = request("window:available_monitors");
    ASSERT_TRUE(monitors) << monitors.error().message;
    // Stops before at(0), which would throw on an empty list.
    ASSERT_EQ(monitors->size(), 1u) << monitors->dump();
    const nlohmann::json& screen = monitors->at(0);
    EXPECT_EQ(screen.at("position"), (nlohmann::json{{"x", 0}, {"y", 0}})) << screen.dump();
    EXPECT_EQ(screen.at("size"), (nlohmann::json{{"width", 2560}, {"height", 1600}})) << screen.dump();
    EXPECT_EQ(screen.at("scale_factor"), 1);
    EXPECT_EQ(*request("window:current_monitor"), screen);
    // The far corner: coordinates start at 0, so 2559 and 1599 are the last column and row of a
    // 2560x1600 monitor. One step further, at 2560, or at -1 on the other side, the answer is null
    // and not an error, since the numbers themselves are valid.
    EXPECT_EQ(*request("window:monitor_from_point", {{"x", 2559}, {"y", 1599}}), screen);
    EXPECT_EQ(*request("window:monitor_from_point", {{"x", 2560}, {"y", 0}}), nullptr);
    EXPECT_EQ(*request("window:monitor_from_point", {{"x", -1}, {"y", 10}}), nullptr);
    auto primary = request("window:primary_monitor");
    ASSERT_TRUE(primary);
    // Null is accepted because a screen need not name a primary monitor; if it names one, it must
    // be the single monitor found above.
    EXPECT_TRUE(*primary == screen || primary->is_null()) << primary->dump();
    auto cursor = request("window:cursor_position");
    ASSERT_TRUE(cursor) << cursor.error().message;
    // The pointer may be anywhere, so the type of the coordinates is checked and not their values.
    EXPECT_TRUE(cursor->at("x").is_number_integer() && cursor->at("y").is_number_integer()) << cursor->dump();
    app.request_exit();
  };
  // The window shows the built-in loading page while the requests name the front end's address.
  // The refusal of the developer tools depends on that difference.
  auto app =
      build_with_table(std::move(builder), shell_config(std::string(pages::LOADING_PAGE_URL)), front_end);
  ASSERT_TRUE(app);
  app->run(on_ready(when_ready));
}

}  // namespace
}  // namespace kesta::platform::gtk
