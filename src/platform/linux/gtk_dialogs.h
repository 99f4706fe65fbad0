// File dialogs of the desktop (GtkFileChooserNative, so a portal serves
// them inside a sandbox). Asked for from a worker thread: the dialog itself
// runs on the GTK main loop while the worker waits for the answer.
#pragma once

#include <gtk/gtk.h>

#include "platform/platform.h"

namespace norvo::platform {

class GtkFileDialogs final : public FileDialogs {
 public:
  explicit GtkFileDialogs(GtkApplication* app) : app_(app) {}
  std::optional<ChosenLocation> save_file(const SaveFileRequest& request) override;
  std::optional<ChosenLocation> open_file(const OpenFileRequest& request) override;
  std::optional<ChosenLocation> choose_folder(const FolderRequest& request) override;

 private:
  GtkApplication* app_;
};

// A modal GTK message dialog, run before the program goes on.
class GtkAlerts final : public Alerts {
 public:
  void show_error(const std::string& title, const std::string& details) override;
};

}  // namespace norvo::platform
