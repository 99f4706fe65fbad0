#include "platform/linux/gtk_shell.h"

#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/memory.h"
#include "platform/linux/main_loop.h"

namespace norvo::platform {

namespace {

constexpr const char* kScheme = "norvo";
constexpr const char* kOrigin = "norvo://localhost/";
constexpr guint kCloseGuardSeconds = 5;

}  // namespace

class GtkWebWindow final : public Window {
 public:
  GtkWebWindow(GtkShell& shell, GtkApplication* app, WebKitWebContext* context,
               const WindowSpec& spec, bool automation)
      : shell_(shell), label_(spec.label) {
    window_ = GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_title(window_, spec.title.c_str());
    gtk_window_set_default_size(window_, spec.width, spec.height);
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry g{};
      g.min_width = spec.min_width;
      g.min_height = spec.min_height;
      gtk_window_set_geometry_hints(window_, nullptr, &g, GDK_HINT_MIN_SIZE);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Tells the page, before any of its scripts runs, that it is inside the
    // program and in which window.
    std::string presence = "window.__NORVO_SHELL__=Object.freeze({label:" +
                           webview::js_string_literal(label_) + "});";
    WebKitUserScript* script = webkit_user_script_new(
        presence.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    if (const std::string& css = shell.page_style(); !css.empty()) {
      WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
          css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
      webkit_user_content_manager_add_style_sheet(ucm, sheet);
      webkit_user_style_sheet_unref(sheet);
    }
    g_signal_connect(ucm,
                     (std::string("script-message-with-reply-received::") +
                      webview::kMessageHandlerName)
                         .c_str(),
                     G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        ucm, webview::kMessageHandlerName, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", ucm,
                                         "is-controlled-by-automation", automation ? TRUE : FALSE,
                                         nullptr));
    g_object_unref(ucm);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    // The page (or an automation client) closing itself.
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    // A page process that ends or stops answering leaves the window blank
    // or frozen with nothing else to tell why: the log says which it was.
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    webkit_web_view_load_uri(view_, (std::string(kOrigin) + spec.page).c_str());
    shell.dress_windows();
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (!spec.visible) gtk_widget_hide(GTK_WIDGET(window_));
  }

  ~GtkWebWindow() override {
    stop_guard_timer();
    if (css_ != nullptr) {
      if (GdkScreen* screen = gdk_screen_get_default()) {
        gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(css_));
      }
      g_object_unref(css_);
    }
  }

  void make_popup() {
    if (window_ == nullptr) return;
    gtk_window_set_skip_taskbar_hint(window_, TRUE);
    gtk_window_set_keep_above(window_, TRUE);
    gtk_window_set_resizable(window_, FALSE);
  }

  const std::string& label() const override { return label_; }
  WebKitWebView* view() const { return view_; }
  bool alive() const { return window_ != nullptr; }

  bool is_visible() const override {
    return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_));
  }
  bool is_minimized() const override {
    if (window_ == nullptr) return false;
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  void show() override {
    if (window_ != nullptr) gtk_widget_show(GTK_WIDGET(window_));
  }
  void hide() override {
    if (window_ != nullptr) gtk_widget_hide(GTK_WIDGET(window_));
  }
  void unminimize() override {
    if (window_ != nullptr) gtk_window_deiconify(window_);
  }
  void focus() override {
    if (window_ != nullptr) gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
  }
  void set_title(const std::string& title) override {
    if (window_ != nullptr) gtk_window_set_title(window_, title.c_str());
  }
  void request_close() override {
    if (window_ != nullptr) gtk_window_close(window_);
  }
  void emit(const std::string& event, const std::string& payload_json) override {
    deliver(event, payload_json, label_);
  }
  std::optional<double> scale_factor() const override {
    if (window_ == nullptr) return std::nullopt;
    return double(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  }
  void move_to(std::int32_t x, std::int32_t y) override {
    if (window_ == nullptr) return;
    // GTK places windows in logical pixels.
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    gtk_window_move(window_, x / scale, y / scale);
  }
  void set_event_handler(std::function<void(WindowEvent)> handler) override {
    handler_ = std::move(handler);
  }
  bool set_theme(bool light, std::string& error) override {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
      error = "configurações do GTK indisponíveis";
      return false;
    }
    // Setting it, even to what it is, restyles every window: the page asks
    // with its first command, and most often for the dark one already set.
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    if ((dark != FALSE) != !light) g_object_set(settings, "gtk-application-prefer-dark-theme", light ? FALSE : TRUE, nullptr);
    return true;
  }
  bool has_native_handle(std::string& error) const override {
    if (window_ != nullptr && gtk_widget_get_window(GTK_WIDGET(window_)) != nullptr) return true;
    error = "a janela ainda não existe na área de trabalho";
    return false;
  }
  // The title bar can be painted only where GTK draws it itself (a header
  // bar, or client-side decorations on Wayland); a window manager's frame
  // cannot.
  bool set_title_bar_color(TitleBarPart part, std::uint32_t bgr) override {
    if (window_ == nullptr) return false;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    const bool client_side = gtk_window_get_titlebar(window_) != nullptr ||
                             std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkWaylandDisplay";
    if (!client_side) return false;
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
    colors_[int(part)] = hex;
    // Only this window: its own style class in every selector.
    const std::string me = "window.norvo-" + label_;
    std::string css;
    if (!colors_[0].empty()) {
      css += me + " .titlebar, " + me + " headerbar { background: " + colors_[0] + "; }\n";
    }
    if (!colors_[1].empty()) {
      css += me + " .titlebar, " + me + " headerbar, " + me + " .title { color: " + colors_[1] + "; }\n";
    }
    if (!colors_[2].empty()) css += me + " decoration { border-color: " + colors_[2] + "; }\n";
    if (css_ == nullptr) {
      gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                  ("norvo-" + label_).c_str());
      css_ = gtk_css_provider_new();
      gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window_)),
                                                GTK_STYLE_PROVIDER(css_),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    return gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr) != FALSE;
  }
  void deliver(const std::string& event, const std::string& payload_json,
               const std::string& target) {
    if (view_ == nullptr) return;
    const std::string js = webview::emit_script(event, payload_json, target);
    webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // The page started or stopped guarding its close requests.
  void close_guard(bool listening) {
    if (listening) {
      ++close_listeners_;
    } else if (close_listeners_ > 0) {
      --close_listeners_;
    }
  }
  // The page answered its close request.
  void close_cancelled() {
    close_pending_ = false;
    stop_guard_timer();
  }
  void close_now() {
    allow_close_ = true;
    stop_guard_timer();
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
  }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    w->shell_.handle_message(*w, value, reply);
    return TRUE;
  }

  // The page stays on the application's own origin: any other navigation of
  // the top frame is refused, and new windows are never opened.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      std::string_view uri = webkit_uri_request_get_uri(req);
      if (!uri.starts_with(kOrigin) && uri != "about:blank") {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static void on_view_close(WebKitWebView*, gpointer self) {
    static_cast<GtkWebWindow*>(self)->close_now();
  }

  // A new document starts with no subscriptions.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (event == WEBKIT_LOAD_STARTED) w->shell_.page_loading(w->label_);
    if (event == WEBKIT_LOAD_COMMITTED) w->close_listeners_ = 0;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (w->allow_close_ || w->close_listeners_ == 0) return FALSE;
    if (!w->close_pending_) {
      w->close_pending_ = true;
      w->emit(webview::kCloseRequestedEvent, "null");
      w->guard_timer_ = g_timeout_add_seconds(kCloseGuardSeconds, on_guard_timeout, w);
    }
    return TRUE;
  }

  // The page did not answer its close request in time: the window closes.
  static gboolean on_guard_timeout(gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    w->guard_timer_ = 0;
    if (w->close_pending_) {
      write_log(LogLevel::Aviso, "[Norvo] A página da janela " + w->label_ +
                                     " não respondeu ao pedido de fechar em " +
                                     std::to_string(kCloseGuardSeconds) + " s; a janela foi fechada.");
      w->close_now();
    }
    return G_SOURCE_REMOVE;
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "terminou com falha"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "passou do limite de memória"
                                                                           : "foi encerrado";
    write_log(LogLevel::Erro, "[Norvo] O processo da página da janela " + w->label_ + " " + why + ".");
  }

  static void on_responsiveness(GObject* view, GParamSpec*, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    const bool answering = webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view));
    write_log(answering ? LogLevel::Info : LogLevel::Aviso,
              "[Norvo] O processo da página da janela " + w->label_ +
                  (answering ? " voltou a responder." : " deixou de responder."));
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    w->stop_guard_timer();
    w->window_ = nullptr;
    w->view_ = nullptr;
    if (w->handler_) w->handler_(WindowEvent::Destroyed);
    w->shell_.window_destroyed(w->label_);
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if ((e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 && w->handler_) {
      w->handler_(WindowEvent::Resized);
    }
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (w->handler_) w->handler_(WindowEvent::FocusLost);
    return FALSE;
  }

  void stop_guard_timer() {
    if (guard_timer_ != 0) {
      g_source_remove(guard_timer_);
      guard_timer_ = 0;
    }
  }

  GtkShell& shell_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int close_listeners_ = 0;  // the page's subscriptions to close requests
  bool close_pending_ = false;
  bool allow_close_ = false;
  guint guard_timer_ = 0;
  std::function<void(WindowEvent)> handler_;
  GtkCssProvider* css_ = nullptr;
  std::string colors_[3];
};

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer shell) {
  static_cast<GtkShell*>(shell)->serve(request);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer shell) {
  return static_cast<GtkShell*>(shell)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer shell) {
  auto* s = static_cast<GtkShell*>(shell);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s->app_name().c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(s->version().c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

// Answers a reply to the page from the interface thread, whichever thread
// the command finished on.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string text;
  GtkShell* shell;
  std::string label;
};

// The script context a message came in is the web view's, shared by the
// messages of a while and dropped by it when the page has been quiet. An
// answer that outlived that drop (a command waiting on a file dialog) held
// the last reference, and tearing the context's engine down from here
// crashed the program now and then. Such a context is kept instead: one per
// long wait, never touched again.
void release_message_context(JSCContext* context) {
  if (G_OBJECT(context)->ref_count > 1) {
    g_object_unref(context);
    return;
  }
  static std::vector<JSCContext*>* const kept = new std::vector<JSCContext*>();
  kept->push_back(context);
}

gboolean deliver_reply(gpointer data) {
  auto* p = static_cast<PendingReply*>(data);
  p->text = p->shell->reply_for(p->label, std::move(p->text));
  // From its bytes and length: JSC then takes an ASCII text as it stands,
  // where a C string would go through UTF-16 first (tens of milliseconds for
  // a long note list).
  GBytes* bytes = g_bytes_new_static(p->text.data(), p->text.size());
  JSCValue* v = jsc_value_new_string_from_bytes(p->context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(p->reply, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(p->reply);
  release_message_context(p->context);
  delete p;
  return G_SOURCE_REMOVE;
}

// A string's bytes, NUL characters included; nothing when `v` is not a
// string.
std::optional<std::string> string_bytes(JSCValue* v) {
  if (v == nullptr || !jsc_value_is_string(v)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(v);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

// The JSON text of a message's arguments: a string is taken as JSON text
// already; nothing when the value has no JSON form.
std::optional<std::string> json_of(JSCValue* v) {
  if (v == nullptr || jsc_value_is_undefined(v) || jsc_value_is_null(v)) return "{}";
  if (auto text = string_bytes(v)) return text;
  char* text = jsc_value_to_json(v, 0);
  if (text == nullptr) return std::nullopt;
  std::string s(text);
  g_free(text);
  return s;
}

std::optional<std::string> string_property(JSCValue* obj, const char* name) {
  if (obj == nullptr || !jsc_value_is_object(obj)) return std::nullopt;
  JSCValue* v = jsc_value_object_get_property(obj, name);
  auto out = string_bytes(v);
  if (v != nullptr) g_object_unref(v);
  return out;
}

// The shell's own refusals reach the page as a CommandErrorDto, like a
// command's.
webview::InvokeResult refusal(CommandErrorCode code, std::string message) {
  return {false, serialize_command_error(command_error(code, std::move(message)))};
}

// The sizes a desktop draws, from the logo; the X server refuses one
// property as large as the 512-pixel logo, so that size alone would give no
// icon at all. Pure pixel work, done on a worker while the shell is built.
GList* scaled_icons(const std::string& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  const bool ok = gdk_pixbuf_loader_close(loader, nullptr) && written;
  GList* sizes = nullptr;
  if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
      sizes = g_list_append(sizes, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_HYPER));
    }
  }
  g_object_unref(loader);
  return sizes;
}

}  // namespace

GtkShell::GtkShell(GtkApplication* app, GtkShellOptions options)
    : app_(app), options_(std::move(options)) {
  const std::string data = (options_.web_data_dir / "data").string();
  const std::string cache = (options_.web_data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Every text of the page is Brazilian Portuguese; without this the web
  // view takes the system's language, and date and time fields (with the
  // page's Intl formats) read month-first under an English or unset LANG.
  const gchar* const languages[] = {"pt-BR", nullptr};
  webkit_web_context_set_preferred_languages(context_, languages);
  icons_ = std::async(std::launch::async, scaled_icons, options_.window_icon_png);
  webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

// Once, after the first window has asked for its page (the web process
// starts meanwhile) and before it is first shown: a window realized before
// the default icon is set never takes it.
void GtkShell::dress_windows() {
  if (dressed_) return;
  dressed_ = true;
  // Windows created without an icon of their own (dialogs too) show it.
  if (GList* sizes = icons_.valid() ? icons_.get() : nullptr) {
    gtk_window_set_default_icon_list(sizes);
    g_list_free_full(sizes, g_object_unref);
  } else if (!options_.window_icon_png.empty()) {
    write_log(LogLevel::Aviso, "[Norvo] Ícone das janelas ilegível; elas ficam com o ícone do sistema.");
  }
  // The window chrome is dark, like the page's default theme: restyled as
  // the main loop first turns, after the web view's own waiting work (its
  // priority) and before GTK lays out and draws the first frame (below it).
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE + 5,
      [](gpointer) -> gboolean {
        if (GtkSettings* settings = gtk_settings_get_default()) {
          g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

const std::string& GtkShell::page_style() const {
  static const std::string none;
  return options_.page_style.valid() ? options_.page_style.get() : none;
}

GtkShell::~GtkShell() {
  if (icons_.valid()) g_list_free_full(icons_.get(), g_object_unref);
  windows_.clear();
  if (context_ != nullptr) g_object_unref(context_);
}

Window& GtkShell::open_window(const WindowSpec& spec) {
  auto it = windows_.find(spec.label);
  if (it != windows_.end() && it->second->alive()) return *it->second;
  auto w = std::make_unique<GtkWebWindow>(*this, app_, context_, spec, options_.automation);
  auto& ref = *w;
  windows_[spec.label] = std::move(w);
  return ref;
}

Window* GtkShell::create_window(const NewWindow& spec, std::string& error) {
  if (find_window(spec.label) != nullptr) {
    error = "já existe uma janela \"" + spec.label + "\"";
    return nullptr;
  }
  auto& w = static_cast<GtkWebWindow&>(open_window({.label = spec.label,
                                                   .page = spec.page,
                                                   .title = spec.title,
                                                   .width = spec.width,
                                                   .height = spec.height,
                                                   .visible = false}));
  if (spec.popup) w.make_popup();
  return &w;
}

std::optional<ScreenRect> GtkShell::pointer_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The monitor under the point, or the nearest one.
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  // GDK counts in application pixels.
  return ScreenRect{double(area.x), double(area.y), double(area.width), double(area.height), false};
}

void GtkShell::close_all() {
  for (auto& [_, w] : windows_) {
    if (w->alive()) w->close_now();
  }
}

Window* GtkShell::find_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second->alive()) return nullptr;
  return it->second.get();
}

namespace {
struct PostedEmit {
  GtkShell* shell;
  std::string event, payload;
};
gboolean run_posted_emit(gpointer data) {
  std::unique_ptr<PostedEmit> job(static_cast<PostedEmit*>(data));
  job->shell->emit_all(job->event, job->payload);
  return G_SOURCE_REMOVE;
}
}  // namespace

void GtkShell::emit_all(const std::string& event, const std::string& payload_json) {
  // Background threads tell the page too; the page is only ever touched
  // from the interface thread.
  if (!g_main_context_is_owner(g_main_context_default())) {
    post_to_main_loop(run_posted_emit, new PostedEmit{this, event, payload_json});
    return;
  }
  for (auto& [_, w] : windows_) {
    if (w->alive()) w->deliver(event, payload_json, {});
  }
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

WebKitWebView* GtkShell::automation_view() {
  auto it = windows_.find("main");
  return it == windows_.end() ? nullptr : it->second->view();
}

void GtkShell::window_destroyed(const std::string& label) {
  held_answers_.drop_window(label);
  if (options_.on_window_destroyed) options_.on_window_destroyed(label);
}

void GtkShell::handle_message(GtkWebWindow& from, void* js_value, void* reply_ptr) {
  auto* value = static_cast<JSCValue*>(js_value);
  auto* reply = static_cast<WebKitScriptMessageReply*>(reply_ptr);
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {},
                                   this, from.label()};
  auto answer = webview::once([pending](webview::InvokeResult r) {
    pending->text = webview::encode_reply(r);
    if (g_main_context_is_owner(g_main_context_default())) {
      deliver_reply(pending);
    } else {
      post_to_main_loop(deliver_reply, pending);
    }
  });

  // A name is taken byte for byte: "app_info\0x" is no command of ours.
  const std::optional<std::string> name = string_property(value, "name");
  if (!name || name->empty()) {
    answer(refusal(CommandErrorCode::ValidationError,
                   "Mensagem inválida da interface: falta o nome do comando."));
    return;
  }
  JSCValue* args = jsc_value_object_get_property(value, "args");
  const std::optional<std::string> args_json = json_of(args);
  if (!args_json) {
    if (args != nullptr) g_object_unref(args);
    answer(refusal(CommandErrorCode::ValidationError,
                   "Mensagem inválida da interface: os argumentos de " + *name + " não têm forma JSON."));
    return;
  }
  // JSON text never holds a raw NUL, and the reader would stop at one,
  // taking "{}\0..." for "{}".
  if (args_json->find('\0') != std::string::npos) {
    if (args != nullptr) g_object_unref(args);
    answer(refusal(CommandErrorCode::ValidationError,
                   "Mensagem inválida da interface: os argumentos de " + *name + " não são texto JSON."));
    return;
  }
  if (std::string_view(*name).starts_with("shell:") &&
      std::find(options_.shell_operations.begin(), options_.shell_operations.end(), *name) ==
          options_.shell_operations.end()) {
    if (args != nullptr) g_object_unref(args);
    answer(refusal(CommandErrorCode::ValidationError, "Operação não permitida: " + *name));
    return;
  }
  if (*name == webview::kShellListen || *name == webview::kShellUnlisten) {
    const std::optional<std::string> event = string_property(args, "event");
    if (args != nullptr) g_object_unref(args);
    if (!event || event->empty()) {
      answer(refusal(CommandErrorCode::ValidationError, "Evento sem nome."));
      return;
    }
    if (*event == webview::kCloseRequestedEvent) from.close_guard(*name == webview::kShellListen);
    answer({true, "null"});
    return;
  }
  if (args != nullptr) g_object_unref(args);
  if (*name == webview::kShellCloseCancel) {
    from.close_cancelled();
    answer({true, "null"});
    return;
  }
  if (*name == webview::kShellWindowDestroy) {
    answer({true, "null"});
    from.close_now();
    return;
  }
  if (options_.commands == nullptr) {
    answer(refusal(CommandErrorCode::NotInitialized, "Comandos indisponíveis."));
    return;
  }
  options_.commands->dispatch(*name, *args_json, std::move(answer), from.label());
}

std::string GtkShell::reply_for(const std::string& label, std::string reply_text) {
  if (reply_text.size() < webview::HeldAnswers::kMinimumBytes) return reply_text;
  return held_answers_.hold(label, std::move(reply_text));
}

void GtkShell::serve_held_answer(void* request_ptr, const std::string& path) {
  auto* request = static_cast<WebKitURISchemeRequest*>(request_ptr);
  std::optional<std::string> text = held_answers_.take(path);
  if (!text) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const gsize size = text->size();
  auto* body = new std::string(std::move(*text));
  // The body goes once the web view has read it all, in whichever thread
  // lets go of it last: the heap is given back there.
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size,
      [](gpointer p) {
        delete static_cast<std::string*>(p);
        release_freed_memory();
      },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", "application/json; charset=utf-8");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void GtkShell::serve(void* request_ptr) {
  auto* request = static_cast<WebKitURISchemeRequest*>(request_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const bool own_origin =
      parsed != nullptr && g_uri_get_host(parsed) != nullptr &&
      std::string_view(g_uri_get_host(parsed)) == "localhost";
  const std::string path = parsed != nullptr ? g_uri_get_path(parsed) : "";
  if (parsed != nullptr) g_uri_unref(parsed);

  if (own_origin && path.starts_with(webview::kHeldAnswerPath)) {
    serve_held_answer(request, path);
    return;
  }
  std::optional<webview::ServedAsset> asset;
  if (own_origin) asset = webview::serve_asset(options_.assets, path);
  if (!asset) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const gsize size = asset->body.size();
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  // Headers set here replace the ones the response had, the content type
  // among them, so it is written again.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset->mime.c_str());
  if (asset->is_html) {
    soup_message_headers_append(headers, "Content-Security-Policy", options_.csp.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace norvo::platform
