// Owns org.freedesktop.FileManager1 on the session bus and writes the items
// of each ShowItems call, one per line, to the file named by its argument.
// Prints "ready" once the name is owned.
#include <gio/gio.h>

#include <cstdio>

namespace {

// The argument types here must stay in step with the format string on_call unpacks them with.
const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// Set in main before the loop starts, because on_call reads it without a check.
const char* record_path = nullptr;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "ShowItems") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The array comes back as a new iterator that must be freed below, while "&s" only borrows the
    // string from parameters.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    // Opened for appending and closed again on each call, so earlier calls stay in the file and
    // the lines are written out before the caller gets its answer.
    FILE* out = std::fopen(record_path, "a");
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) {
        if (out != nullptr) std::fprintf(out, "%s\n", uri);
    }
    if (out != nullptr) std::fclose(out);
    g_variant_iter_free(uris);
    // A null value sends an empty reply, which fits a method without out arguments.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

// Exits with 2 for a wrong argument count and 1 when the bus or the name cannot be had.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_file_manager RECORD_FILE\n");
        return 2;
    }
    record_path = argv[1];
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so a client that sees the name also finds the
    // object.
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
            // The flush matters: stdout into a pipe is buffered and the process keeps running, so
            // a waiting test would not see the line.
            std::printf("ready\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // The name callbacks and on_call are dispatched from this loop, which nothing here quits.
    g_main_loop_run(loop);
    return 0;
}
