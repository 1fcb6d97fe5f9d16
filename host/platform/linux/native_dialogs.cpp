// GTK file choosers and message boxes, and the script-dialog hook.
#include "platform/linux/page_hooks.h"

#include <memory>

namespace moravel::platform {
namespace {

// Main-thread state.
GtkWindow* main_window = nullptr;
// While this is false, on_script_dialog declines every dialog and WebKit shows its own.
bool script_dialogs_routed = false;

// Prefers the window that holds the given widget, then the main window, and answers null when
// neither is visible, so a dialog is never tied to a hidden window.
GtkWindow* dialog_parent(GtkWidget* near = nullptr) {
    if (near != nullptr) {
        GtkWidget* top = gtk_widget_get_toplevel(near);
        // For a widget that is in no window, GTK answers with the topmost ancestor or the widget
        // itself, so the type has to be checked before the cast.
        if (GTK_IS_WINDOW(top) && gtk_widget_get_visible(top)) return GTK_WINDOW(top);
    }
    return main_window != nullptr && gtk_widget_get_visible(GTK_WIDGET(main_window)) ? main_window : nullptr;
}

// Returns a copy; no parent, or a parent without a title, gives an empty text.
std::string default_title(GtkWindow* parent) {
    const char* title = parent != nullptr ? gtk_window_get_title(parent) : nullptr;
    return title != nullptr ? title : "";
}

void apply_default_path(GtkFileChooser* chooser, const FileDialogOptions& options) {
    if (!options.default_path) return;
    const std::string& path = *options.default_path;
    // Directories are taken first: split like a file, "/home/u/docs" would open /home/u and offer
    // docs as a file name.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* name = g_path_get_basename(path.c_str());
    if (options.save) {
        if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
        gtk_file_chooser_set_current_name(chooser, name);
    } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    } else if (g_file_test(folder, G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, folder);
    }
    g_free(folder);
    g_free(name);
}

// Extensions come without their dot: "png" becomes "*.png". A lone "*" is kept as it is, because
// "*.*" would leave out files without a dot.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& wanted : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const auto& ext : wanted.extensions) {
            gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// Owned by the "response" connection. An empty done marks a dialog that has been answered.
struct FileDialogCall {
    std::function<void(std::vector<std::string>)> done;
};

// Any response other than accept, such as cancelling or closing, answers with an empty list.
void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // The call goes with the dialog (the connection's release); the answer
    // is taken out first.
    auto* call = static_cast<FileDialogCall*>(data);
    if (!call->done) return;  // answered already
    auto done = std::move(call->done);
    // A moved-from std::function is in an unspecified state, so it is cleared explicitly for the
    // check above to hold.
    call->done = nullptr;
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* it = files; it != nullptr; it = it->next) {
            gchar* path = g_file_get_path(G_FILE(it->data));
            // A chosen file without a local path gives null and is left out of the answer.
            if (path != nullptr) paths.emplace_back(path);
            g_free(path);
        }
        g_slist_free_full(files, g_object_unref);
    }
    // Drops the reference that show_file_dialog got on creation. Nothing may read call after this,
    // as it can go together with the dialog.
    g_object_unref(dialog);
    done(std::move(paths));
}

// Shared by the two handlers of one box: "response" records the choice, "destroy" reports it and
// frees this. Without a response, accepted stays false.
struct MessageBoxCall {
    std::function<void(bool)> done;
    bool accepted = false;
};

// Returns as soon as the box is presented; done runs later, from the main loop, when the box is
// destroyed.
void show_message_box_over(GtkWindow* parent, const MessageOptions& options, std::function<void(bool)> done) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (options.kind == MessageKind::warning) type = GTK_MESSAGE_WARNING;
    if (options.kind == MessageKind::error) type = GTK_MESSAGE_ERROR;
    // Only a plain info box that offers a choice turns into a question: info with ok_cancel does,
    // while warning with ok_cancel keeps its warning type.
    if (options.buttons != MessageButtons::ok && options.kind == MessageKind::info) type = GTK_MESSAGE_QUESTION;
    // "%s": the page's text is shown as it is, never read as a format or markup.
    GtkWidget* box =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type, GTK_BUTTONS_NONE, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), options.title ? options.title->c_str() : default_title(parent).c_str());

    // The response of the affirmative button, made the default below so that Enter chooses it. It
    // has to match a button added in the switch.
    int accept = GTK_RESPONSE_OK;
    switch (options.buttons) {
        case MessageButtons::ok:
            gtk_dialog_add_button(GTK_DIALOG(box), options.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
            break;
        case MessageButtons::ok_cancel:
            gtk_dialog_add_button(GTK_DIALOG(box), options.cancel_label.value_or("_Cancel").c_str(),
                                  GTK_RESPONSE_CANCEL);
            gtk_dialog_add_button(GTK_DIALOG(box), options.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
            break;
        case MessageButtons::yes_no:
            gtk_dialog_add_button(GTK_DIALOG(box), options.cancel_label.value_or("_No").c_str(), GTK_RESPONSE_NO);
            gtk_dialog_add_button(GTK_DIALOG(box), options.ok_label.value_or("_Yes").c_str(), GTK_RESPONSE_YES);
            accept = GTK_RESPONSE_YES;
            break;
    }
    gtk_dialog_set_default_response(GTK_DIALOG(box), accept);

    auto* call = new MessageBoxCall{std::move(done)};
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                         auto* call = static_cast<MessageBoxCall*>(data);
                         // Cancel, No and closing the window by its frame all count as not
                         // accepted.
                         call->accepted = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                         // This runs the "destroy" handler, which frees call, so the choice must
                         // be stored before it and call left alone after it.
                         gtk_widget_destroy(GTK_WIDGET(self));
                     }),
                     call);
    // The one place that answers: also reached when the parent takes the box
    // down with it before anyone chose.
    g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         std::unique_ptr<MessageBoxCall> call(static_cast<MessageBoxCall*>(data));
                         call->done(call->accepted);
                     }),
                     call);
    gtk_window_present(GTK_WINDOW(box));
}

// FALSE leaves the dialog to WebKit, which covers prompts and leave-page questions as well as
// routing being off. TRUE claims it, and the answer then follows from the message box.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    if (!script_dialogs_routed) return FALSE;
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;

    MessageOptions options;
    options.message = webkit_script_dialog_get_message(dialog);
    options.buttons = type == WEBKIT_SCRIPT_DIALOG_ALERT ? MessageButtons::ok : MessageButtons::ok_cancel;

    // The page waits until the dialog is closed; a view that went away in
    // the meantime is not answered.
    webkit_script_dialog_ref(dialog);
    // A GWeakRef is registered by its address and must not be moved, while the callback holding it
    // must be copyable; a shared heap object meets both needs.
    std::shared_ptr<GWeakRef> weak_view(new GWeakRef, [](GWeakRef* ref) {
        g_weak_ref_clear(ref);
        delete ref;
    });
    g_weak_ref_init(weak_view.get(), view);
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    show_message_box_over(dialog_parent(GTK_WIDGET(view)), options, [dialog, weak_view, confirm](bool accepted) {
        // A successful get returns a strong reference, which keeps the view alive while it is
        // answered and is dropped below.
        if (gpointer alive = g_weak_ref_get(weak_view.get())) {
            // Only confirm dialogs carry a result, and it must be set before the close lets the
            // page go on.
            if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
            webkit_script_dialog_close(dialog);
            g_object_unref(alive);
        }
        // Balances the reference taken above, whether or not the view still exists.
        webkit_script_dialog_unref(dialog);
    });
    return TRUE;
}

}  // namespace

// Save wins over directory when both are set. The call does not block: done runs from
// on_file_dialog_response.
void show_file_dialog(const FileDialogOptions& options, std::function<void(std::vector<std::string>)> done) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* fallback_title = "Open";
    if (options.save) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        fallback_title = "Save";
    } else if (options.directory) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        fallback_title = "Select Folder";
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title ? options.title->c_str() : fallback_title,
                                                               dialog_parent(), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // GTK's save action does not allow several files, so multiple is ignored there.
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.save);
    if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.filters);
    apply_default_path(chooser, options);

    // The release function ties the call to the connection, so it is freed even if the dialog goes
    // without a response.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_file_dialog_response), new FileDialogCall{std::move(done)},
        [](gpointer data, GClosure*) { delete static_cast<FileDialogCall*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message_box(const MessageOptions& options, std::function<void(bool)> done) {
    show_message_box_over(dialog_parent(), options, std::move(done));
}

// Read when a dialog arrives, so a change applies to the next one in any connected view and leaves
// open boxes alone.
void route_script_dialogs_to_message_boxes(bool on) { script_dialogs_routed = on; }

// The weak pointer makes GObject null main_window when the window goes, so dialog_parent does not
// meet a dangling pointer.
void set_main_window(GtkWindow* window) {
    auto* slot = reinterpret_cast<gpointer*>(&main_window);
    // Left registered, the old window's end would null the slot while it already holds the new
    // window.
    if (main_window != nullptr) g_object_remove_weak_pointer(G_OBJECT(main_window), slot);
    main_window = window;
    if (window != nullptr) g_object_add_weak_pointer(G_OBJECT(window), slot);
}

void connect_page_hooks(WebKitWebView* view) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace moravel::platform
