/*
 * Shows file dialogs and message boxes for the page and sends back what the user chose. Each
 * operation turns the JSON arguments into an options struct with one of the two read functions,
 * which report bad arguments as a text. Such a text or a missing context rejects the call at once;
 * otherwise the display is posted to the main thread, and the desktop's callback resolves the
 * call. The responder is therefore moved out of the call and kept alive by the closures.
 */
#include "services/dialog_service.h"

#include "services/call_args.h"
#include "services/path_ops.h"

namespace moravel::services {
namespace {

using shell::MessageButtons;

constexpr const char* kNotSetUp = "the dialog service is not set up";

// A missing kind counts as "info"; other spellings, such as "Warning", are refused. Nothing
// follows fail, so it must not return.
shell::MessageKind read_kind(const CallArgs& args) {
    const auto kind = args.optional_text("kind");
    if (!kind || *kind == "info") return shell::MessageKind::info;
    if (*kind == "warning") return shell::MessageKind::warning;
    if (*kind == "error") return shell::MessageKind::error;
    args.fail("kind must be \"info\", \"warning\" or \"error\"");
}

class DialogService final : public shell::Service {
public:
    DialogService() {
        add_operation("message", [this](shell::PageCall call, const manifest::Scope&) {
            message(std::move(call), MessageButtons::ok);
        });
        add_operation("ask", [this](shell::PageCall call, const manifest::Scope&) {
            message(std::move(call), MessageButtons::yes_no);
        });
        add_operation("confirm", [this](shell::PageCall call, const manifest::Scope&) {
            message(std::move(call), MessageButtons::ok_cancel);
        });
        add_operation("open", [this](shell::PageCall call, const manifest::Scope&) { file(std::move(call), false); });
        add_operation("save", [this](shell::PageCall call, const manifest::Scope&) { file(std::move(call), true); });
    }

    std::string_view name() const override { return "dialog"; }

    void setup(shell::ShellContext& context) override {
        context_ = &context;
        context.desktop().route_script_dialogs_to_message_boxes(true);
    }

    // Undoes the routing made in setup; without a setup there is nothing to undo and no context to
    // call.
    void shutdown() override {
        if (context_ != nullptr) context_->desktop().route_script_dialogs_to_message_boxes(false);
    }

private:
    // Resolves with null when no path comes back, with a list for an open dialog that allows
    // several, and with a single string otherwise. One file picked with multiple set thus still
    // arrives as a list of one.
    void file(shell::PageCall call, bool save) {
        auto options = read_file_dialog_args(call.args, call.command, save);
        if (auto* error = std::get_if<std::string>(&options)) return call.responder.reject(*error);
        if (context_ == nullptr) return call.responder.reject(kNotSetUp);
        // std::function needs copyable closures, so both lambdas share the responder through a
        // shared_ptr, which also keeps it alive after this method has returned.
        auto responder = std::make_shared<shell::Responder>(std::move(call.responder));
        on_main([this, options = std::get<shell::FileDialogOptions>(std::move(options)), responder] {
            const bool several = options.multiple && !options.save;
            context_->desktop().show_file_dialog(options, [several, responder](std::vector<std::string> paths) {
                if (paths.empty()) {
                    responder->resolve(nullptr);
                } else if (several) {
                    responder->resolve(paths);
                } else {
                    responder->resolve(paths.front());
                }
            });
        });
    }

    // Boxes with a choice resolve with the boolean the desktop reports. A box with only an OK
    // button has nothing to choose, so it resolves with null whatever that boolean is.
    void message(shell::PageCall call, MessageButtons buttons) {
        auto options = read_message_args(call.args, call.command, buttons);
        if (auto* error = std::get_if<std::string>(&options)) return call.responder.reject(*error);
        if (context_ == nullptr) return call.responder.reject(kNotSetUp);
        auto responder = std::make_shared<shell::Responder>(std::move(call.responder));
        on_main([this, options = std::get<shell::MessageOptions>(std::move(options)), responder] {
            const bool answers_choice = options.buttons != MessageButtons::ok;
            context_->desktop().show_message_box(options, [answers_choice, responder](bool accepted) {
                if (answers_choice) {
                    responder->resolve(accepted);
                } else {
                    responder->resolve(nullptr);
                }
            });
        });
    }

    // Dialogs live on the main thread; calls normally arrive there already.
    void on_main(std::function<void()> fn) { context_->post_to_main(std::move(fn)); }

    shell::ShellContext* context_ = nullptr;
};

}  // namespace

// An ArgsError raised below, also by the nested reader for a filter, becomes the returned text, so
// a caller has to test which alternative it got before using the options.
std::variant<shell::FileDialogOptions, std::string> read_file_dialog_args(const nlohmann::json& json,
                                                                          std::string_view command, bool save) {
    try {
        CallArgs args(json, command);
        shell::FileDialogOptions options;
        options.save = save;
        options.title = args.optional_text("title");
        // A save dialog leaves both flags at their defaults; their values are not looked at there.
        if (!save) {
            options.directory = args.flag("directory", false);
            options.multiple = args.flag("multiple", false);
        }
        options.default_path = args.optional_text("defaultPath");
        if (options.default_path && !path_ops::is_absolute(*options.default_path)) {
            args.fail("defaultPath must be an absolute path");
        }
        const auto& filters = args.raw("filters");
        if (!filters.is_null()) {
            if (!filters.is_array()) args.fail("filters must be a list of {name, extensions}");
            for (const auto& item : filters) {
                if (!item.is_object()) args.fail("filters must be a list of {name, extensions}");
                // Each filter gets its own reader, so name and extensions are looked up in the
                // item and not in the outer arguments.
                CallArgs filter(item, command);
                shell::FileFilter out{filter.text("name"), filter.texts("extensions")};
                for (const auto& ext : out.extensions) {
                    // "png" passes, while "" or "a/b" refuses the whole call, not just its filter.
                    if (ext.empty() || ext.find('/') != std::string::npos) {
                        args.fail("a filter extension must be a name without \"/\"");
                    }
                }
                options.filters.push_back(std::move(out));
            }
        }
        return options;
    } catch (const ArgsError& error) {
        return std::string(error.what());
    }
}

std::variant<shell::MessageOptions, std::string> read_message_args(const nlohmann::json& json, std::string_view command,
                                                                   MessageButtons buttons) {
    try {
        CallArgs args(json, command);
        shell::MessageOptions options;
        options.buttons = buttons;
        options.message = args.text("message");
        options.title = args.optional_text("title");
        options.kind = read_kind(args);
        options.ok_label = args.optional_text("okLabel");
        // A plain message has no cancel button, so a cancelLabel given for it is not read.
        if (buttons != MessageButtons::ok) options.cancel_label = args.optional_text("cancelLabel");
        return options;
    } catch (const ArgsError& error) {
        return std::string(error.what());
    }
}

std::unique_ptr<shell::Service> make_dialog_service() { return std::make_unique<DialogService>(); }

}  // namespace moravel::services
