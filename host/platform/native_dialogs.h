// Native file choosers and message boxes, modal to the main window. They
// never block the event loop: each answers through its callback, once, on
// the main thread. Call them on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace moravel::platform {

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

// The chosen absolute paths; none when the user cancelled.
void show_file_dialog(const FileDialogOptions& options, std::function<void(std::vector<std::string>)> done);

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

// True when the user chose OK or Yes; false for No, Cancel or closing.
void show_message_box(const MessageOptions& options, std::function<void(bool)> done);

// From now on the page's alert() and confirm() show message boxes.
void route_script_dialogs_to_message_boxes(bool on);

}  // namespace moravel::platform
