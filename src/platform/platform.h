// The seam to the operating system. Everything the program asks of the
// desktop (where its data lives, starting other programs, windows and the
// pages inside them) goes through these interfaces; linux/ implements them
// with XDG, GLib, GTK and WebKitGTK, fake/ records what was asked for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvo::platform {

// A folder, or the system's text telling why it could not be named.
struct FolderResult {
  std::optional<std::filesystem::path> path;
  std::string error;
};

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

class Paths {
 public:
  virtual ~Paths() = default;
  // The desktop's per-user application-data folder for this application
  // (its identifier inside the data home).
  virtual FolderResult app_data_dir() const = 0;
  // Where the program keeps its data: the override when one is set, else
  // app_data_dir().
  virtual FolderResult data_dir() const = 0;
  // The running executable's full path.
  virtual FolderResult current_exe() const = 0;
  // The user's documents folder (not created here).
  virtual FolderResult documents_dir() const = 0;
  // The user's downloads folder (not created here).
  virtual FolderResult downloads_dir() const = 0;
};

// Hand-offs to other programs. Both start the program and return at once;
// `error` receives the system's text when it could not be started.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual bool open_web_address(const std::string& address, std::string& error) = 0;
  virtual bool open_folder(const std::filesystem::path& folder, std::string& error) = 0;
};

// What a window tells the program about itself.
enum class WindowEvent {
  Resized,    // also when it was minimized or restored
  FocusLost,
  Destroyed,
};

// The three parts of a title bar the page may colour, in the order they are
// applied.
enum class TitleBarPart { Caption, Text, Border };

// One window with a page in it, found by its label ("main", "calendario").
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void set_title(const std::string& title) = 0;
  // Asks the page's close guard first; the window closes when the page lets
  // it, or after a few seconds when the page does not answer.
  virtual void request_close() = 0;
  // Delivers a named event with its JSON payload text to this window's page.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;

  // Device pixels per logical pixel; nothing when it cannot be told.
  virtual std::optional<double> scale_factor() const = 0;
  // Places the window's top-left corner, in physical screen pixels.
  virtual void move_to(std::int32_t x, std::int32_t y) = 0;
  // One handler per window; a later one replaces it.
  virtual void set_event_handler(std::function<void(WindowEvent)> handler) = 0;

  // Light or dark window chrome.
  virtual bool set_theme(bool light, std::string& error) = 0;
  // Whether the window has reached the desktop (it can be painted).
  virtual bool has_native_handle(std::string& error) const = 0;
  // Colours one part of the title bar with 0x00BBGGRR (red in the low
  // byte); false when the desktop does not let the program paint it.
  virtual bool set_title_bar_color(TitleBarPart part, std::uint32_t bgr) = 0;
};

// A rectangle of the screen: where the tray icon sits, or a work area.
struct ScreenRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool physical = true;  // false: logical pixels, to be multiplied by the scale
};

struct NewWindow {
  std::string label;
  std::string page;  // relative to the page's origin, query included
  std::string title;
  int width = 0, height = 0;  // inner size, logical pixels
  bool popup = false;  // beside the tray: no task-bar entry, above the others
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual Window* find_window(const std::string& label) = 0;
  // To every window, from any thread (delivered on the interface thread).
  virtual void emit_all(const std::string& event, const std::string& payload_json) = 0;
  // Ends the event loop; the process exits with `code` after the exit steps.
  virtual void exit(int code) = 0;
  // A new window, created hidden; null with the reason when it could not be.
  virtual Window* create_window(const NewWindow& spec, std::string& error) = 0;
  // The work area (the monitor less the desktop's panels) of the monitor
  // holding the pointer; nothing when the desktop does not tell.
  virtual std::optional<ScreenRect> pointer_work_area() = 0;
};

// The icon in the desktop's notification area and its menu.
struct TrayMenuItem {
  std::string id;     // empty: a separator
  std::string label;
};

struct TrayIconEvent {
  enum class Button { Left, Right, Middle } button = Button::Left;
  enum class Kind { Press, Release, DoubleClick, Move, Enter, Leave } kind = Kind::Release;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  virtual bool set_menu(const std::vector<TrayMenuItem>& items, std::string& error) = 0;
  // Asked on the interface thread; nothing when the desktop does not say.
  virtual std::optional<ScreenRect> rect() = 0;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

// The desktop's panel that shows tray icons. Panels come and go during a
// session (one that starts after the program, one that restarts), so the
// program follows them instead of asking once.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Tells `on_change` at once whether a panel shows tray icons now, then
  // again on the interface thread each time that changes; `why` says why
  // there is none. One watch per host, for the whole run.
  virtual void watch(std::function<void(bool available, const std::string& why)> on_change) = 0;
  // Null with the reason when the icon cannot be built.
  virtual std::unique_ptr<TrayIcon> build(TraySpec spec, std::string& error) = 0;
};

// Desktop notifications. Actions are declared once per action type; a
// notification that names the type offers them.
struct NotificationAction {
  std::string id;
  std::string title;
};

struct Notification {
  std::int32_t id = 0;
  std::string title;
  std::string body;  // plain text
  std::string action_type;  // empty: no actions
  std::map<std::string, std::string> extra;  // carried back with the response
};

struct NotificationResponse {
  std::int32_t id = 0;
  std::string action;  // an action id, or empty for a click on the notification
  std::string action_type;
  std::map<std::string, std::string> extra;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void register_action_type(const std::string& type,
                                    std::vector<NotificationAction> actions) = 0;
  virtual void set_response_handler(std::function<void(const NotificationResponse&)> handler) = 0;
  virtual bool show(const Notification& notification, std::string& error) = 0;
};

// Starting the program when the user signs in: one entry naming the
// executable. Failures are the system's text.
struct AutostartRead {
  bool ok = true;
  std::optional<std::string> value;  // the executable's path, when the entry exists
  std::string error;
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual AutostartRead read() const = 0;
  virtual bool write(const std::string& executable, std::string& error) = 0;
  // Success also when there was no entry.
  virtual bool remove(std::string& error) = 0;
};

// Native file dialogs. The dialog waits for the user while the calling
// thread blocks, so it is asked for from a worker, never from the interface
// thread.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct SaveFileRequest {
  std::string parent_window;  // label of the window that asked
  std::string title;
  std::string file_name;      // proposed name
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> start_folder;  // where the dialog opens
};

// One existing file to open.
struct OpenFileRequest {
  std::string parent_window;
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> start_folder;
};

// What the user chose: a path on this computer, or only the address of a
// location that is not one.
struct ChosenLocation {
  std::optional<std::filesystem::path> path;
  std::string address;
};

// A message the user must read before the program goes on, shown in a
// window of its own; returns when it was dismissed.
class Alerts {
 public:
  virtual ~Alerts() = default;
  virtual void show_error(const std::string& title, const std::string& details) = 0;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Nothing when the user cancelled; throws std::runtime_error when the
  // dialog could not be shown.
  virtual std::optional<ChosenLocation> save_file(const SaveFileRequest& request) = 0;
  virtual std::optional<ChosenLocation> open_file(const OpenFileRequest& request) = 0;
};

// The desktop's keyring: one secret text per target name, kept outside the
// program's files (there is no file to fall back on). Every failure is the
// system's text, which never holds the secret.
struct SecretRead {
  bool ok = true;
  std::optional<std::string> secret;  // nothing: no secret under the target
  std::string error;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretRead read(const std::string& target) = 0;
  // Replaces what the target held.
  virtual bool write(const std::string& target, const std::string& secret, std::string& error) = 0;
  // Success also when nothing was stored.
  virtual bool remove(const std::string& target, std::string& error) = 0;
};

}  // namespace norvo::platform
