// The plainest program that does what start-up is measured on: one GTK
// window, one web view with an empty page, one script message handler with
// reply. Started by WebDriver with automation, like the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// Shows one window with a WebKit view on an empty page and answers each script message with the
// same fixed JSON. main connects the signals, creates the view and enters the GTK loop, and the
// callbacks do the rest. The view is kept in a global because the automation callback has to hand
// it out.
WebKitWebView* g_view = nullptr;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  // The answer is made in the context the message came from, and this function's reference is
  // dropped once the reply has been given.
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":null}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// Gives the session the window's existing view instead of opening a second one.
WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can be missed. The part after ::
  // must equal the registered name.
  g_signal_connect(ucm, "script-message-with-reply-received::norvo", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "norvo", nullptr);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", ucm,
                                        "is-controlled-by-automation", TRUE, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Closing the page destroys the window, whose destroy signal then ends the main loop.
  g_signal_connect_swapped(g_view, "close", G_CALLBACK(gtk_widget_destroy), window);
  webkit_web_view_load_html(g_view, "<!doctype html><title>vazio</title>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
