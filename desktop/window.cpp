#include "desktop/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "desktop/bridge.h"
#include "desktop/desktop_messages.h"
#include "server/backup/payload.h"
#include "server/store/clock.h"

namespace oske::desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* HANDLER = "oskeDesktop";

// Defined before any of the page's scripts run. Each operation is a promise for its result record; a failure
// rejects it with the failure's message.
constexpr const char* BRIDGE_SCRIPT = R"js((() => {
  const handler = window.webkit.messageHandlers.oskeDesktop;
  const call = (operation) => handler.postMessage(operation);
  Object.defineProperty(window, 'DesktopAPI', {
    value: Object.freeze({
      export_data: () => call('export_data'),
      choose_backup: () => call('choose_backup'),
    }),
  });
})();)js";

template <typename T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree<char>>;

// One bridge call in flight: the page's reply handle and, once the work is done, its outcome.
struct Call {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::optional<Json> result;
  std::string error;
};

struct Shell {
  GtkWindow* window = nullptr;
  std::string origin;  // "http://127.0.0.1:<port>"
  std::mutex mutex;
  std::vector<std::thread> workers;  // joined before the window's run ends
};

gboolean deliver(gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  if (call->result) {
    std::string text = json_dumps(*call->result);
    JSCValue* value = jsc_value_new_from_json(call->context, text.c_str());
    webkit_script_message_reply_return_value(call->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(call->reply, call->error.c_str());
  }
  webkit_script_message_reply_unref(call->reply);
  g_object_unref(call->context);
  return G_SOURCE_REMOVE;
}

// Runs `work` on a worker thread (a payload of tens of MB must not freeze the window) and hands the outcome back
// to the main thread, where the reply to the page is made.
void finish_off_main_thread(Shell& shell, Call* call, std::function<Json()> work) {
  std::lock_guard lock(shell.mutex);
  shell.workers.emplace_back([call, work = std::move(work)] {
    try {
      call->result = work();
    } catch (const std::exception& e) {
      call->error = e.what();
    } catch (...) {
      call->error = UNKNOWN_FAILURE;
    }
    g_idle_add(deliver, call);
  });
}

GtkFileFilter* backup_filter(const char* name) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  gtk_file_filter_add_pattern(filter, "*.[oO][tT][bB][aA][cC][kK][uU][pP]");
  return filter;
}

struct DialogCall {
  Shell* shell;
  Call* call;
  bool save;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> pending(static_cast<DialogCall*>(data));
  std::optional<fs::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GString file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (file) chosen = fs::path(file.get());
  }
  g_object_unref(dialog);
  auto picked = [chosen](auto&&...) { return chosen; };
  if (pending->save) {
    finish_off_main_thread(*pending->shell, pending->call,
                           [picked] { return export_data(picked, backup::create_backup_payload); });
  } else {
    finish_off_main_thread(*pending->shell, pending->call, [picked] { return choose_backup(picked); });
  }
}

void show_dialog(Shell& shell, Call* call, bool save) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(save ? EXPORT_TITLE : RESTORE_TITLE, shell.window,
                                  save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_add_filter(chooser, backup_filter(save ? EXPORT_FILTER : BACKUP_FILTER));
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, suggested_export_name(store::now()).c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new DialogCall{&shell, call, save};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  GString operation(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  std::string name = operation ? operation.get() : "";
  if (name != "export_data" && name != "choose_backup") {
    webkit_script_message_reply_return_error_message(reply, UNKNOWN_ACTION);
    return TRUE;
  }
  auto* call = new Call{webkit_script_message_reply_ref(reply),
                        JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                        std::nullopt,
                        {}};
  show_dialog(shell, call, name == "export_data");
  return TRUE;
}

bool same_origin(const Shell& shell, const char* uri) {
  std::string_view u = uri != nullptr ? uri : "";
  return u == "about:blank" || is_own_page(shell.origin, u);
}

// The camera (the import area scans codes with it) is granted to the local server's own pages and nothing else;
// the microphone and every other permission are refused.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const Shell& shell = *static_cast<Shell*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const bool own = is_own_page(shell.origin, uri != nullptr ? uri : "");
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    WebKitUserMediaPermissionRequest* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allow = own && webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    allow = own;  // the list of cameras, for choosing the rear one
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// A file field of the page (the import area's "Nolasīt no attēla") opens the window's own open dialog, filtered
// to the types the field accepts, one file or several as the field allows.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(CHOOSE_FILE_TITLE, shell.window, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  if (types != nullptr && *types != nullptr) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, PICTURES_FILTER);
    for (const gchar* const* type = types; *type != nullptr; ++type) gtk_file_filter_add_mime_type(filter, *type);
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    std::vector<const gchar*> names;
    for (GSList* item = files; item != nullptr; item = item->next) names.push_back(static_cast<gchar*>(item->data));
    names.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, names.data());
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(dialog);
  return TRUE;
}

// The view only ever shows the local server's pages: the bridge must not be offered to anything else.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const Shell& shell = *static_cast<Shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (!same_origin(shell, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A download (a backup file from the list, a PDF the view cannot show) goes where the user says in a save
// dialog, as in a browser; cancelling the dialog cancels the download.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(SAVE_FILE_TITLE, shell.window, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (suggested_name != nullptr) gtk_file_chooser_set_current_name(chooser, suggested_name);
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GString uri(gtk_file_chooser_get_uri(chooser));
    webkit_download_set_allow_overwrite(download, TRUE);  // the dialog has asked already
    webkit_download_set_destination(download, uri.get());
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(dialog);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

void on_child_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(window), title != nullptr && *title != '\0' ? title : "OSKE TROMBEL");
}

void on_ready_to_show(WebKitWebView*, gpointer window) { gtk_widget_show_all(GTK_WIDGET(window)); }

void on_child_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// A page opened in a new window (the PDFs open so) gets a window of its own, sharing the main view's settings and
// the same-origin rule.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
  GtkWidget* child = webkit_web_view_new_with_related_view(view);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "OSKE TROMBEL");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 900);
  gtk_window_set_transient_for(GTK_WINDOW(window), static_cast<Shell*>(data)->window);
  gtk_container_add(GTK_CONTAINER(window), child);
  g_signal_connect(child, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(child, "notify::title", G_CALLBACK(on_child_title), window);
  g_signal_connect(child, "ready-to-show", G_CALLBACK(on_ready_to_show), window);
  g_signal_connect(child, "close", G_CALLBACK(on_child_close), window);
  return child;
}

gboolean close_on_signal(gpointer data) {
  gtk_window_close(GTK_WINDOW(data));
  return G_SOURCE_CONTINUE;
}

void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

}  // namespace

void run_window(const std::string& url, const fs::path& program_folder) {
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("GTK cannot start: no display to open the window on");

  Shell shell;
  shell.origin = url.substr(0, url.find('/', url.find("//") + 2));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::oskeDesktop", G_CALLBACK(on_bridge_message), &shell);
  WebKitUserScript* script = webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &shell);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &shell);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &shell);
  g_signal_connect(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), "download-started",
                   G_CALLBACK(on_download_started), &shell);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell.window = GTK_WINDOW(window);
  gtk_window_set_title(shell.window, "OSKE TROMBEL");
  gtk_window_set_default_size(shell.window, 1440, 920);
  GdkGeometry hints{};
  hints.min_width = 1200;
  hints.min_height = 720;
  gtk_window_set_geometry_hints(shell.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // Without the icon (a missing file, no ico loader for gdk-pixbuf) the window works the same: no icon then.
  GError* error = nullptr;
  if (GdkPixbuf* icon =
          gdk_pixbuf_new_from_file((program_folder / "brand" / "windows" / "oske-family.ico").c_str(), &error)) {
    gtk_window_set_icon(shell.window, icon);
    g_object_unref(icon);
  }
  g_clear_error(&error);

  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  guint term = g_unix_signal_add(SIGTERM, close_on_signal, window);
  guint interrupt = g_unix_signal_add(SIGINT, close_on_signal, window);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_main();

  g_source_remove(term);
  g_source_remove(interrupt);
  // An export still being written finishes before the process goes (its reply has no page left to reach).
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(shell.mutex);
    workers.swap(shell.workers);
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace oske::desktop
