#include "application.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>

#include "bridge.hpp"
#include "display_backend.hpp"
#include "main_queue.hpp"
#include "resources.hpp"
#include "scheme.hpp"
#include "window_port.hpp"
#ifdef VARNEL_GUI_TEST_HOOKS
#include "test_script.hpp"
#endif

namespace varnel_gui::shell {
namespace {

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// Meant for use after GTK has failed to initialise: it tells a missing display setting from one
// that is present but does not work. An empty variable counts as unset.
std::string display_problem() {
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return "GTK cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  }
  return fmt::format("GTK cannot open the display (DISPLAY=\"{}\", WAYLAND_DISPLAY=\"{}\")",
                     x11 != nullptr ? x11 : "", wayland != nullptr ? wayland : "");
}

// Only our own page may be shown; links elsewhere and new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // A response decision is a different GObject type from a navigation decision, so it must be
  // handled before the cast below. TRUE tells WebKit that the decision has been made here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Both conditions matter: a new window is refused even when it asks for the application's own
  // page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  spdlog::warn(
      "Refused {} to {}: only the application's page is shown",
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "a new window" : "navigation",
      uri != nullptr ? uri : "(no URI)");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return kDebugBuild ? FALSE : TRUE;  // TRUE: no menu
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  spdlog::error("The page {} failed to load: {}", uri != nullptr ? uri : "(no URI)",
                error != nullptr ? error->message : "unknown error");
  // FALSE leaves WebKit's default handling in place, which shows its own error page.
  return FALSE;
}

// A web process that crashes again this soon after its page was reloaded is not given another
// reload: the page would most likely bring the crash back, over and over.
constexpr auto kCrashLoopWindow = std::chrono::seconds(10);

// The page's own background (styles.css, --bg-primary), given to the window and the web view
// too, so that nothing light shows before the page's first paint.
constexpr const char* kPageBackground = "#0e0e0e";

// WebKit's memory pressure handler. By default it lets a process grow to the machine's memory
// (at most 3 GB) before it releases anything, and looks every 30 s. One small local page needs
// a fraction of that: past a third of the limit WebKit drops its caches, past half it also
// collects garbage and returns freed memory to the system. No kill threshold: a page that
// grows is slowed, never ended.
struct MemoryPressure {
  guint limit_mib;
  double poll_seconds;
};
constexpr MemoryPressure kWebMemoryPressure{100, 30.0};
constexpr MemoryPressure kNetworkMemoryPressure{100, 30.0};

WebKitMemoryPressureSettings* memory_pressure_settings(const MemoryPressure& wanted) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, wanted.limit_mib);
  webkit_memory_pressure_settings_set_poll_interval(settings, wanted.poll_seconds);
  return settings;
}

// Before GTK opens a display. GDK filters GDK_BACKEND by the allowed list, so the list is set
// only when that variable is not.
void choose_display_backend() {
  const DisplayEnvironment env{g_getenv("WAYLAND_DISPLAY"), g_getenv("DISPLAY"),
                               g_getenv("GDK_BACKEND")};
  const auto backend = forced_gdk_backend(env);
  if (!backend) return;
  const std::string name(*backend);
  gdk_set_allowed_backends(name.c_str());
  spdlog::info(
      "Wayland desktop: the window opens through XWayland (DISPLAY=\"{}\"), where it can be kept "
      "on top; GDK_BACKEND=wayland keeps it on Wayland",
      env.x11_display);
}

void paint_window_dark(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = fmt::format("window {{ background-color: {}; }}", kPageBackground);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

std::string shell_name() {
  return fmt::format("varnel-shell on WebKitGTK {}.{}.{} and GTK {}.{}.{}",
                     webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version(), gtk_get_major_version(), gtk_get_minor_version(),
                     gtk_get_micro_version());
}

struct Application::Impl {
  AppDescription description;
  SetupHook setup;
  std::shared_ptr<MainQueue> queue;
  std::shared_ptr<WindowPort> port;
  std::unique_ptr<PageScheme> scheme;
  std::unique_ptr<Bridge> bridge;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;  // nullptr once destroyed
  WebKitWebView* view = nullptr;
  std::string entry_uri;
  // Empty until the first reload after a crash; a steady clock keeps the interval right when the
  // system time is changed.
  std::optional<std::chrono::steady_clock::time_point> last_reload;
  bool ran = false;
  bool logged_map = false;

  Impl(AppDescription desc, CommandTable commands, SetupHook hook);
  ~Impl();
  void build_view();
  void build_window();

  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
};

Application::Impl::Impl(AppDescription desc, CommandTable commands, SetupHook hook)
    : description(std::move(desc)),
      setup(std::move(hook)),
      entry_uri(std::string(kPageOrigin) + description.entry_document) {
  g_set_prgname(description.identifier.c_str());
  g_set_application_name(description.product_name.c_str());
  choose_display_backend();
  if (!gtk_init_check(nullptr, nullptr)) throw ShellError(display_problem());
  gdk_set_program_class(description.identifier.c_str());

  queue = std::make_shared<MainQueue>(
      g_main_context_default(),
      [this](std::vector<std::string>& events, MainQueue::Finished finished) {
        return bridge && bridge->deliver(events, std::move(finished));
      });
  port = std::make_shared<WindowPort>(queue, description.window.label);

  // The network process's settings apply to those started after this call: before the context.
  WebKitMemoryPressureSettings* pressure = memory_pressure_settings(kNetworkMemoryPressure);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  webkit_memory_pressure_settings_free(pressure);
  // Ephemeral: nothing is stored on disk. The web process's settings can only be given here.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  pressure = memory_pressure_settings(kWebMemoryPressure);
  context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                            "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // One local page: no memory or disk cache of resources, no back-forward cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  scheme = std::make_unique<PageScheme>(description.resource_prefix,
                                        description.content_security_policy);
  scheme->register_on(context);

  content = webkit_user_content_manager_new();
  bridge = std::make_unique<Bridge>(content, std::move(commands), queue);
  const std::string bridge_source = resource_text(std::string(kBridgeScript));
  const std::string allow = std::string(kPageOrigin) + "*";
  const char* const allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  build_view();
  build_window();
  bridge->attach(view);
  port->attach_window(GTK_WINDOW(window));
}

void Application::Impl::build_view() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, kDebugBuild);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, kDebugBuild);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page is text in tables, with nothing that needs a compositor. Without a GPU (software
  // GL) the compositor cost most of what an update costs: measured under Xvfb by
  // bench/gui/run-page-bench, this policy took all the processes from 58 % to 35 % of a core
  // at depth 50 and the web process from 326 to 209 MiB, the page unchanged.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  GdkRGBA background{};
  gdk_rgba_parse(&background, kPageBackground);
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(&on_load_failed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated),
                   this);
#ifdef VARNEL_GUI_TEST_HOOKS
  arm_test_script(view);
#endif
}

void Application::Impl::build_window() {
  const WindowDescription& wanted = description.window;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  paint_window_dark(window);
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, wanted.title.c_str());
  gtk_window_set_default_size(win, wanted.width, wanted.height);
  GdkGeometry limits{};
  limits.min_width = wanted.min_width;
  limits.min_height = wanted.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (GBytes* icon_png = find_resource(std::string(kWindowIcon))) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(icon_png);
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
      gtk_window_set_icon(win, icon);
      g_object_unref(icon);
    }
    g_object_unref(stream);
    g_bytes_unref(icon_png);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), this);
  g_signal_connect(window, "map-event", G_CALLBACK(&Impl::on_map), this);
}

// Runs when the window is closed and also from ~Impl, so port and bridge must still exist.
// Clearing window stops the destructor from destroying it twice. The loop level is checked because
// the window can go before gtk_main starts, for example in the setup hook, and quitting without a
// loop is an error in GTK.
void Application::Impl::on_destroy(GtkWidget*, gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  impl->window = nullptr;
  impl->view = nullptr;
  impl->port->attach_window(nullptr);
  impl->bridge->attach(nullptr);
  if (gtk_main_level() > 0) gtk_main_quit();
}

void Application::Impl::on_web_process_terminated(WebKitWebView* view,
                                                  WebKitWebProcessTerminationReason reason,
                                                  gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  // Scripts sent to the ended process will never finish: the next page takes the held events.
  impl->queue->release_scripts();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    spdlog::info("The page's web process was ended by the program");
    return;
  }
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory";
  const auto now = std::chrono::steady_clock::now();
  // With a reload at 100 s, a crash at 106 s is 6 s later and ends the attempts, while one at 112
  // s is 12 s later, reloads again and restarts the interval from there. The first crash finds no
  // earlier time and is followed by a reload.
  if (impl->last_reload && now - *impl->last_reload < kCrashLoopWindow) {
    spdlog::error(
        "The page's web process ended ({}) again within {} s of reloading the page; not "
        "reloading it again: the page is gone",
        why, kCrashLoopWindow.count());
    return;
  }
  spdlog::error("The page's web process ended ({}); reloading the page", why);
  impl->last_reload = now;
  // The page asks the backend for the whole state when it starts.
  webkit_web_view_load_uri(view, impl->entry_uri.c_str());
}

// A window can be mapped more than once, for instance after being hidden, so a flag limits the log
// line to the first time. FALSE lets other handlers see the event.
gboolean Application::Impl::on_map(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  if (!impl->logged_map) {
    impl->logged_map = true;
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    spdlog::info("Window '{}' shown at {}x{}, title \"{}\"", impl->description.window.label, width,
                 height, gtk_window_get_title(GTK_WINDOW(widget)));
  }
  return FALSE;
}

Application::Impl::~Impl() {
  // Closed first: queued tasks point at the bridge and the window.
  queue->close();
  // Destroying the window calls on_destroy, which uses the bridge, so this must precede
  // bridge.reset(). The pointer is already null if the user closed the window.
  if (window != nullptr) gtk_widget_destroy(window);
  bridge.reset();
  g_object_unref(content);
  g_object_unref(context);
}

Application::Application(AppDescription description, CommandTable commands, SetupHook setup)
    : impl_(std::make_unique<Impl>(std::move(description), std::move(commands), std::move(setup))) {
}

Application::~Application() = default;

// The flag is set before the hook, so a hook that throws still uses up the single run. The hook
// gets the port before the page is loaded, hence before the page can send a command. gtk_main
// returns once on_destroy has quit it, and the queue is then closed although the object lives on.
int Application::run() {
  Impl& impl = *impl_;
  if (impl.ran) throw ShellError("the application can run only once");
  impl.ran = true;
  if (impl.setup) impl.setup(impl.port);
  if (impl.window != nullptr) {  // the setup hook may have closed it
    webkit_web_view_load_uri(impl.view, impl.entry_uri.c_str());
    gtk_widget_show_all(impl.window);
    gtk_widget_grab_focus(GTK_WIDGET(impl.view));
    gtk_main();
  }
  impl.queue->close();
  return 0;
}

// The caller shares ownership, so the port can outlive the window and this object; on_destroy has
// by then detached it from the window.
std::shared_ptr<ShellPort> Application::port() const {
  return impl_->port;
}

}  // namespace varnel_gui::shell
