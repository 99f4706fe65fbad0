/*
 * Shows native file choosers on the GTK main loop for threads that block until the user answers,
 * and a blocking error box. A dialog method fills a DialogJob, run_dialog takes its future and
 * hands the raw pointer to show_dialog on the main loop, and on_response fulfils the promise and
 * frees the job. Exactly one side owns the job at any time, and it must be answered before it is
 * freed. show_error calls GTK directly instead, so it belongs on the interface thread.
 */
#include "platform/linux/gtk_dialogs.h"

#include <future>
#include <memory>
#include <stdexcept>

#include "platform/linux/main_loop.h"

namespace norvo::platform {

namespace {

// One dialog asked for by a worker: what to show, and where the worker waits
// for the answer.
struct DialogJob {
  GtkApplication* app;
  GtkFileChooserAction action;
  std::string title;
  std::string file_name;  // proposed name (save only)
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> start_folder;
  // Destroying the job without an answer would make the waiting worker's get() throw a broken
  // promise error.
  std::promise<std::optional<ChosenLocation>> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the ownership run_dialog released; the job is freed when this function returns.
  std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
  std::optional<ChosenLocation> chosen;
  // Any other response, such as cancelling or closing, leaves the result empty.
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (file != nullptr) {
      ChosenLocation loc;
      // Null for a file with no local path, such as some remote ones; the location then carries
      // only its address.
      if (gchar* path = g_file_get_path(file)) {
        loc.path = std::filesystem::path(path);
        g_free(path);
      }
      if (gchar* uri = g_file_get_uri(file)) {
        loc.address = uri;
        g_free(uri);
      }
      g_object_unref(file);
      chosen = std::move(loc);
    }
  }
  // The native dialog is not a widget that its parent destroys: the reference from its creation
  // has to be dropped here.
  g_object_unref(dialog);
  job->answer.set_value(std::move(chosen));
}

// The window that asked is the one the user is working in.
GtkWindow* parent_window(GtkApplication* app) {
  if (app == nullptr) return nullptr;
  if (GtkWindow* active = gtk_application_get_active_window(app)) return active;
  // Without an active window the first in the list serves as parent. The list belongs to GTK and
  // must not be freed.
  GList* windows = gtk_application_get_windows(app);
  return windows != nullptr ? GTK_WINDOW(windows->data) : nullptr;
}

gboolean show_dialog(gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      job->title.c_str(), parent_window(job->app), job->action, nullptr, nullptr);
  if (dialog == nullptr) {
    // No response signal will ever come, so the job is reclaimed here and the worker is woken with
    // an exception.
    std::unique_ptr<DialogJob> owned(job);
    owned->answer.set_exception(
        std::make_exception_ptr(std::runtime_error("o diálogo de arquivo não pôde ser criado")));
    return G_SOURCE_REMOVE;
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (job->action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, job->file_name.c_str());
  } else {
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
  }
  if (job->start_folder) gtk_file_chooser_set_current_folder(chooser, job->start_folder->c_str());
  for (const auto& f : job->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Patterns match case by case; a file named in capitals counts too.
      std::string pattern = "*.";
      // Letters become pairs and the rest stays as it is: "mp3" gives "*.[mM][pP]3". Only ASCII
      // letters are paired.
      for (char ch : ext) {
        const char lower = static_cast<char>(g_ascii_tolower(ch));
        const char upper = static_cast<char>(g_ascii_toupper(ch));
        if (lower == upper) {
          pattern.push_back(ch);
        } else {
          pattern += std::string("[") + lower + upper + "]";
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is no unref.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // From here the job belongs to on_response, so it must not be touched after the dialog is shown.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // Runs once; a second turn would use a job that may already be freed.
  return G_SOURCE_REMOVE;
}

std::optional<ChosenLocation> run_dialog(std::unique_ptr<DialogJob> job) {
  // Waiting on the interface thread would block the very loop that has to show the dialog and
  // deliver the answer, so this is refused before anything is posted.
  if (g_main_context_is_owner(g_main_context_default())) {
    throw std::runtime_error("o diálogo de arquivo foi pedido na linha da interface");
  }
  // The future must be taken before the job is posted, since the main loop may answer and free it
  // before the next line runs.
  auto answer = job->answer.get_future();
  post_to_main_loop(show_dialog, job.release());
  // Blocks until the dialog closes, and rethrows the exception set when it could not be created.
  return answer.get();
}

}  // namespace

std::optional<ChosenLocation> GtkFileDialogs::save_file(const SaveFileRequest& request) {
  return run_dialog(std::unique_ptr<DialogJob>(new DialogJob{app_, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                             request.title, request.file_name,
                                                             request.filters, request.start_folder,
                                                             {}}));
}

std::optional<ChosenLocation> GtkFileDialogs::open_file(const OpenFileRequest& request) {
  return run_dialog(std::unique_ptr<DialogJob>(new DialogJob{app_, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                             request.title, {}, request.filters,
                                                             request.start_folder, {}}));
}

std::optional<ChosenLocation> GtkFileDialogs::choose_folder(const FolderRequest& request) {
  return run_dialog(std::unique_ptr<DialogJob>(new DialogJob{app_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                             request.title, {}, {}, request.start_folder, {}}));
}

void GtkAlerts::show_error(const std::string& title, const std::string& details) {
  // The title goes through "%s" because this argument is a printf format; a percent sign in it
  // would otherwise be read as a directive. The details below are passed the same way.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_NONE, "%s", title.c_str());
  // Our own word: the toolkit's button follows the system's language.
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Fechar", GTK_RESPONSE_CLOSE);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", details.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), g_get_application_name());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // The paths in it are meant to be copied.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* c = children; c != nullptr; c = c->next) {
    if (GTK_IS_LABEL(c->data)) gtk_label_set_selectable(GTK_LABEL(c->data), TRUE);
  }
  // Frees only the list, which is a copy; the labels still belong to the dialog.
  g_list_free(children);
  // Focus on the button, or the first label would show all its text selected.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  if (GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE)) {
    gtk_widget_grab_focus(close);
  }
  gtk_dialog_run(GTK_DIALOG(dialog));
  // gtk_dialog_run returns on a response but does not destroy the dialog.
  gtk_widget_destroy(dialog);
}

}  // namespace norvo::platform
