// The default handler through GIO, and the file manager over the session bus.
#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>

namespace moravel::platform {
namespace {

// A file manager that is started on demand gets this long to answer.
constexpr int kRevealTimeoutMs = 4000;

// Takes ownership of the error: the message is copied before the free, and the caller must not use
// the pointer afterwards.
std::string take_error(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

// Frees the callback that open_in_default_handler allocated; nullopt reports success, a text
// reports failure.
void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<OpenDone> done(static_cast<OpenDone*>(data));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        (*done)(std::nullopt);
    } else {
        (*done)(take_error(error));
    }
}

// One request, handed from step to step as raw callback data; each callback takes it back into a
// unique_ptr, so early returns free it too.
struct Reveal {
    std::string path;
    OpenDone done;
};

// The fallback when no file manager answers: for "/home/u/a.txt" it opens /home/u in the default
// handler, without selecting the file.
void open_containing_folder(std::unique_ptr<Reveal> reveal) {
    gchar* folder = g_path_get_dirname(reveal->path.c_str());
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(folder, nullptr, &error);
    g_free(folder);
    if (uri == nullptr) {
        reveal->done(take_error(error));
        return;
    }
    open_in_default_handler(uri, std::move(reveal->done));
    g_free(uri);
}

// A failed call, including one that times out, is not reported; the fallback's own outcome reaches
// done instead.
void on_items_shown(GObject* connection, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
    if (reply == nullptr) {
        g_error_free(error);
        open_containing_folder(std::move(reveal));
        return;
    }
    g_variant_unref(reply);
    reveal->done(std::nullopt);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
        g_error_free(error);
        open_containing_folder(std::move(reveal));
        return;
    }
    // A session bus that goes away must not take the application with it.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    gchar* uri = g_filename_to_uri(reveal->path.c_str(), nullptr, &error);
    if (uri == nullptr) {
        g_object_unref(bus);
        reveal->done(take_error(error));
        return;
    }
    // The "^as" format reads strings up to the closing null.
    const gchar* uris[] = {uri, nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kRevealTimeoutMs, nullptr, on_items_shown, reveal.release());
    // The message holds its own copy of the text, and the pending call keeps the connection alive,
    // so both can be let go now.
    g_free(uri);
    g_object_unref(bus);
}

}  // namespace

void open_in_default_handler(const std::string& uri, OpenDone done) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched, new OpenDone(std::move(done)));
}

// Returns at once; the path is copied because the steps run later from the main loop.
void reveal_in_file_manager(const std::string& path, OpenDone done) {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, new Reveal{path, std::move(done)});
}

}  // namespace moravel::platform
