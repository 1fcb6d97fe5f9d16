/*
 * Builds the GTK windows around a page view and runs the delayed closing of the main one. A close
 * request asks the page to save and starts a timer; whichever answers first reaches finish_close,
 * which destroys the window, and that ends the main loop. A window from create_window has no such
 * delay and goes as soon as its view closes.
 */
#include "platform/linux/shell_window.h"

#include "log.h"

namespace moravel::platform {
namespace {

// How long a closing window waits for the page's last saves.
constexpr guint kCloseWaitMs = 3000;

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    // A reload would restart the page's stores while tool processes run on.
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    // Lower case, so that Ctrl+R with Shift or Caps Lock, which arrives as a capital R, is caught
    // as well.
    const guint key = gdk_keyval_to_lower(event->keyval);
    const bool ctrl = (mods & GDK_CONTROL_MASK) != 0;
    return key == GDK_KEY_F5 || key == GDK_KEY_Reload || (ctrl && key == GDK_KEY_r);
}

GtkWidget* new_window(const manifest::WindowConfig& config, const manifest::WindowIcon& icon, PageView& page) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_position(GTK_WINDOW(window), config.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    if (icon.rgba != nullptr) {
        // The pixbuf only points at the pixels and never frees them, so icon.rgba must outlive it.
        // A row is width * 4 bytes: 64 pixels take 256.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                     icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
        g_object_unref(pixbuf);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page.view()));
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    return window;
}

}  // namespace

GtkWidget* create_window(const manifest::WindowConfig& config, const manifest::WindowIcon& icon, PageView& page) {
    GtkWidget* window = new_window(config, icon, page);
    // The page (or a driver) closing its view closes the window.
    g_signal_connect_swapped(page.view(), "close", G_CALLBACK(gtk_widget_destroy), window);
    return window;
}

MainWindow::MainWindow(const manifest::WindowConfig& config, const manifest::WindowIcon& icon, PageView& page)
    : page_(page), window_(new_window(config, icon, page)) {
    g_signal_connect_swapped(page.view(), "close",
                             G_CALLBACK(+[](gpointer self) { static_cast<MainWindow*>(self)->request_close(); }), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         // Returning TRUE keeps GTK from destroying the window by itself;
                         // finish_close does that later.
                         static_cast<MainWindow*>(self)->request_close();
                         return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
}

MainWindow::~MainWindow() {
    // The timer holds a bare pointer to this object and must not fire after it.
    if (close_timeout_ != 0) g_source_remove(close_timeout_);
    if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
}

void MainWindow::request_close() {
    if (closing_) return;
    closing_ = true;
    close_timeout_ = g_timeout_add(
        kCloseWaitMs,
        [](gpointer self) -> gboolean {
            auto* window = static_cast<MainWindow*>(self);
            // The return value below ends the source, so its id is forgotten first and
            // finish_close does not remove it.
            window->close_timeout_ = 0;
            log_debug("the page did not finish its last saves in time");
            window->finish_close();
            return G_SOURCE_REMOVE;
        },
        this);
    // This answer may come after the timer has closed the window; finish_close then finds window_
    // null and returns.
    page_.before_close([this] { finish_close(); });
}

void MainWindow::finish_close() {
    if (window_ == nullptr) return;  // closed already
    if (close_timeout_ != 0) {
        g_source_remove(close_timeout_);
        close_timeout_ = 0;
    }
    GtkWidget* window = window_;
    // Cleared before the destroy, whose signal handlers may run at once, so that a nested call
    // sees the window as closed.
    window_ = nullptr;
    gtk_widget_destroy(window);
}

}  // namespace moravel::platform
