// Native dialogs: the open (and save) dialog and message boxes; with the
// service in place, the page's alert() and confirm() show message boxes.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/application.h"
#include "shell/desktop.h"

namespace moravel::services {

std::unique_ptr<shell::Service> make_dialog_service();

// The page's arguments read into dialog options, or the text of what is
// wrong with them. `command` names the call in that text.
std::variant<shell::FileDialogOptions, std::string> read_file_dialog_args(const nlohmann::json& args,
                                                                          std::string_view command, bool save);
std::variant<shell::MessageOptions, std::string> read_message_args(const nlohmann::json& args, std::string_view command,
                                                                   shell::MessageButtons buttons);

}  // namespace moravel::services
