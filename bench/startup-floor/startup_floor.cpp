/* The floor of bench/startup: one GTK 3 window holding one WebKitGTK web
 * view that shows a static page shaped like the app's first screen (a top
 * bar and a few cards), with the window size and rendering choice the app
 * makes. Whatever the app takes beyond this is the app's own share. */
#include <gtk/gtk.h>
#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><style>"
    "body{margin:0;font:14px sans-serif;background:#fff;color:#111}"
    "header{position:fixed;top:0;left:0;right:0;height:56px;display:flex;align-items:center;gap:8px;"
    "padding:0 16px;border-bottom:1px solid #e5e5e5}"
    "header span{padding:6px 12px;border-radius:6px}header span:first-child{background:#f0f0f0}"
    "main{padding:80px 24px;display:grid;grid-template-columns:repeat(auto-fill,minmax(260px,1fr));gap:16px}"
    ".card{border:1px solid #e5e5e5;border-radius:12px;padding:16px;display:flex;gap:12px;align-items:center}"
    ".logo{width:40px;height:40px;border-radius:8px;background:#dbeafe}"
    "</style></head><body>"
    "<header><span>Manage</span><span>Add</span><span>Migrate</span><span>Mount</span><span>Backup</span>"
    "<span>Tasks</span></header><main>"
    "<div class=\"card\"><div class=\"logo\"></div><div><b>photos</b><br>alias</div></div>"
    "<div class=\"card\"><div class=\"logo\"></div><div><b>archive</b><br>s3</div></div>"
    "<div class=\"card\"><div class=\"logo\"></div><div><b>office</b><br>webdav</div></div>"
    "</main></body></html>";

/* The app's own test: a DRM render node this user may open. */
static gboolean render_node_available(void) {
    GDir* dir = g_dir_open("/dev/dri", 0, NULL);
    gboolean found = FALSE;
    if (dir == NULL) return FALSE;
    for (const char* name; !found && (name = g_dir_read_name(dir)) != NULL;) {
        if (!g_str_has_prefix(name, "renderD")) continue;
        char* path = g_build_filename("/dev/dri", name, NULL);
        found = g_access(path, R_OK | W_OK) == 0;
        g_free(path);
    }
    g_dir_close(dir);
    return found;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    if (!render_node_available()) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    webkit_web_view_load_html(view, page, "about:blank");
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
