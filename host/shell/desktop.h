// What the window backend does for the services beyond the page's channel:
// native dialogs, the page's script-dialog and link hooks, and the web
// engine's version. Call it on the main thread; each callback runs once, on
// the main thread. Services reach it through ShellContext::desktop(), so
// that they and their tests need no toolkit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace moravel::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialogOptions {
    std::optional<std::string> title;
    bool directory = false;
    bool multiple = false;
    bool save = false;
    std::optional<std::string> default_path;  // absolute
    std::vector<FileFilter> filters;
};

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, yes_no, ok_cancel };

struct MessageOptions {
    std::optional<std::string> title;
    std::string message;
    MessageKind kind = MessageKind::info;
    MessageButtons buttons = MessageButtons::ok;
    std::optional<std::string> ok_label;      // also the "yes" button
    std::optional<std::string> cancel_label;  // also the "no" button
};

// Consulted for every link the user follows out of the page. Answers whether
// it took the link (the web view then leaves it alone).
using LinkOpener = std::function<bool(const std::string& url, bool new_window, bool ctrl_or_shift)>;

class Desktop {
public:
    virtual ~Desktop() = default;
    // Native file chooser, modal to the main window: the chosen absolute
    // paths, none when the user cancelled. Never blocks the event loop.
    virtual void show_file_dialog(const FileDialogOptions& options,
                                  std::function<void(std::vector<std::string>)> done) = 0;
    // True when the user chose OK or Yes; false for No, Cancel or closing.
    virtual void show_message_box(const MessageOptions& options, std::function<void(bool)> done) = 0;
    // While on, the page's alert() and confirm() show message boxes.
    virtual void route_script_dialogs_to_message_boxes(bool on) = 0;
    // None: no link is taken.
    virtual void set_external_link_opener(LinkOpener opener) = 0;
    // The version of the web engine, e.g. "2.50.6".
    virtual std::string engine_version() const = 0;
};

}  // namespace moravel::shell
