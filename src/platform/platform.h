// The seam to the operating system. Everything the program asks of the
// desktop (where its data lives, starting other programs, windows and the
// pages inside them) goes through these interfaces; linux/ implements them
// with XDG, GLib, GTK and WebKitGTK, fake/ records what was asked for tests.
#pragma once

#include <filesystem>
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
};

// Hand-offs to other programs. Both start the program and return at once;
// `error` receives the system's text when it could not be started.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual bool open_web_address(const std::string& address, std::string& error) = 0;
  virtual bool open_folder(const std::filesystem::path& folder, std::string& error) = 0;
};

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
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual Window* find_window(const std::string& label) = 0;
  virtual void emit_all(const std::string& event, const std::string& payload_json) = 0;
  // Ends the event loop; the process exits with `code` after the exit steps.
  virtual void exit(int code) = 0;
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
};

// Where the user chose to save: a path on this computer, or only the
// address of a location that is not one.
struct ChosenLocation {
  std::optional<std::filesystem::path> path;
  std::string address;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Nothing when the user cancelled; throws std::runtime_error when the
  // dialog could not be shown.
  virtual std::optional<ChosenLocation> save_file(const SaveFileRequest& request) = 0;
};

}  // namespace norvo::platform
