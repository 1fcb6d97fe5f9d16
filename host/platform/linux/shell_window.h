// The shell's top-level windows.
#pragma once

#include <gtk/gtk.h>

#include "manifest/manifest.h"
#include "platform/linux/page_view.h"

namespace moravel::platform {

// A window around the view, sized and decorated as the configuration says;
// reload keys do nothing in it. Closing the view closes the window.
GtkWidget* create_window(const manifest::WindowConfig& config, const manifest::WindowIcon& icon, PageView& page);

// The window that shows the page. Closing it (the user, the page or a
// driver) first lets the page write what is pending, for a while at most;
// then the window goes and the main loop ends.
class MainWindow {
public:
    MainWindow(const manifest::WindowConfig& config, const manifest::WindowIcon& icon, PageView& page);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow();

    GtkWidget* widget() const { return window_; }
    void request_close();

private:
    void finish_close();

    PageView& page_;
    GtkWidget* window_ = nullptr;
    bool closing_ = false;
    guint close_timeout_ = 0;
};

}  // namespace moravel::platform
