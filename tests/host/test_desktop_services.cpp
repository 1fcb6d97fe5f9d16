// The app, path, opener and dialog services up to the point where they would
// hand over to the desktop: facts, path answers, argument checks, refusals.
#include <gtest/gtest.h>

#include <glib.h>

#include <regex>

#include "fakes.h"
#include "manifest/manifest.h"
#include "platform/paths.h"
#include "services/core_services.h"
#include "services/dialog_service.h"
#include "services/opener_service.h"

using moravel::manifest::Scope;
using moravel::testing::FakeShell;
using namespace moravel;

namespace {

using TestContext = FakeShell;

// One call's outcome, copied out of the recorder so that a test can compare it in a single
// expression. A refusal is expected to fill error and leave value empty.
struct Answer {
    std::optional<nlohmann::json> value;
    std::optional<std::string> error;
};

// Counts the answers once call_service has returned, so an operation that had not answered by
// then, or had answered twice, fails here whatever else the test checks. The default scope has no
// entries, which suits operations that need no grant and lets the opener test show what happens
// without one.
Answer call(shell::Service& service, const std::string& op, nlohmann::json args, const Scope& scope = {}) {
    const auto out = moravel::testing::call_service(service, op, std::move(args), scope);
    EXPECT_EQ(out->answers, 1) << op;
    return Answer{out->json(), out->error};
}

// Takes the service over, runs its setup and hands it back. The tests declare the context before
// the service, so the context is destroyed last and outlives whatever was set up with it.
std::unique_ptr<shell::Service> set_up(std::unique_ptr<shell::Service> service, TestContext& context) {
    service->setup(context);
    return service;
}

}  // namespace

TEST(AppService, AnswersTheManifestsFacts) {
    TestContext context;
    auto app = set_up(services::make_app_service(), context);
    // The empty braces become a null JSON value, so these operations have to answer without an
    // argument object.
    EXPECT_EQ(call(*app, "name", {}).value, "moravel");
    EXPECT_EQ(call(*app, "version", {}).value, "1.1.0");
    EXPECT_EQ(call(*app, "identifier", {}).value, "app.moravel.desktop");
    EXPECT_EQ(call(*app, "bundle_type", {}).value, "UNK");
    const auto shell_version = call(*app, "shell_version", {}).value;
    // This stops the test early, because the next check dereferences the optional and reads it as
    // text.
    ASSERT_TRUE(shell_version && shell_version->is_string());
    // regex_match has to cover the whole text, so "1.2.3" passes while "1.2" or "1.2.3-rc" would
    // not. The number itself is left open.
    EXPECT_TRUE(std::regex_match(shell_version->get<std::string>(), std::regex(R"(\d+\.\d+\.\d+)")));
    for (const char* op : {"name", "version", "identifier", "shell_version", "bundle_type"}) {
        EXPECT_TRUE(app->has_operation(op)) << op;
    }
    // A name that is not offered must be denied, or the loop above would also pass for a service
    // that says yes to everything.
    EXPECT_FALSE(app->has_operation("runtime_version"));
}

TEST(PathService, AnswersPathArithmeticAndRejectsMisshapenArguments) {
    TestContext context;
    auto path = set_up(services::make_path_service(), context);
    EXPECT_EQ(call(*path, "join", {{"paths", {"/data/app.moravel.desktop", "logs"}}}).value,
              "/data/app.moravel.desktop/logs");
    // The "." is dropped, "b/.." cancels out and the trailing slash is kept, which leaves "/a/c/".
    EXPECT_EQ(call(*path, "normalize", {{"path", "/a/./b/../c/"}}).value, "/a/c/");
    // The extension is taken off because the name ends in it: "moravel.log" without ".log" is
    // "moravel".
    EXPECT_EQ(call(*path, "basename", {{"path", "/l/moravel.log"}, {"ext", ".log"}}).value, "moravel");
    EXPECT_EQ(call(*path, "dirname", {{"path", "/l/moravel.log"}}).value, "/l");
    EXPECT_EQ(call(*path, "extname", {{"path", "/l/moravel.log"}}).value, ".log");
    EXPECT_EQ(call(*path, "is_absolute", {{"path", "l/x"}}).value, false);
    // The parts are joined to "/a/b/.." and then reduced, so the answer is "/a" with no trailing
    // slash.
    EXPECT_EQ(call(*path, "resolve", {{"paths", {"/a", "b/.."}}}).value, "/a");

    // A call that must be refused, with the full text expected. The text names the operation as
    // the page calls it, "path|" and then the name.
    struct Bad {
        const char* op;
        nlohmann::json args;
        const char* error;
    };
    // The shapes differ in one point each: a key left out, a bare text where a list belongs, one
    // number inside an otherwise good list, null for text, and a list in place of the argument
    // object. The directory "nowhere" is well formed but unknown, so it gets a different text from
    // the directory 7, which is not text at all.
    for (const auto& bad : std::initializer_list<Bad>{
             {"join", nlohmann::json::object(), "invalid arguments for path|join: paths must be a list of texts"},
             {"join", {{"paths", "/a"}}, "invalid arguments for path|join: paths must be a list of texts"},
             {"join", {{"paths", {"/a", 1}}}, "invalid arguments for path|join: paths must be a list of texts"},
             {"basename", {{"path", nullptr}}, "invalid arguments for path|basename: path must be text"},
             {"basename", {{"path", "a"}, {"ext", 3}}, "invalid arguments for path|basename: ext must be text"},
             {"normalize", nlohmann::json::array({"a"}), "invalid arguments for path|normalize: expected an object"},
             {"resolve_directory",
              {{"directory", "nowhere"}},
              "no folder for the base directory \"nowhere\" on this system"},
             {"resolve_directory",
              {{"directory", 7}},
              "invalid arguments for path|resolve_directory: directory must be text"},
         }) {
        const auto answer = call(*path, bad.op, bad.args);
        EXPECT_EQ(answer.error, bad.error) << bad.op << " " << bad.args.dump();
        // A refusal must not carry a value beside its error.
        EXPECT_FALSE(answer.value);
    }
}

TEST(PathService, ResolvesBaseDirectoriesForThisApplication) {
    TestContext context;
    auto path = set_up(services::make_path_service(), context);
    // The expected folder comes from the platform helper and not from a literal, since it depends
    // on the user and environment running the test. What is checked is which folder a name maps to
    // and how a path is added.
    const std::string app_data = platform::app_data_dir("app.moravel.desktop");
    EXPECT_EQ(call(*path, "resolve_directory", {{"directory", "appData"}}).value, app_data);
    // The optional path is joined to the folder and the result normalized, so "logs/./moravel.log"
    // ends as "/logs/moravel.log" below it.
    EXPECT_EQ(call(*path, "resolve_directory", {{"directory", "appData"}, {"path", "logs/./moravel.log"}}).value,
              app_data + "/logs/moravel.log");
    // "cache" is the user's whole cache folder without the application's identifier; "appCache"
    // below is the one that has the identifier appended.
    EXPECT_EQ(call(*path, "resolve_directory", {{"directory", "cache"}}).value, platform::user_cache_dir());
    EXPECT_EQ(call(*path, "resolve_directory", {{"directory", "home"}}).value, g_get_home_dir());
    EXPECT_EQ(services::base_directory("appCache", "x.y"), std::string(g_get_user_cache_dir()) + "/x.y");
    EXPECT_EQ(services::base_directory("AppData", "x.y"), std::nullopt);  // names are exact
}

TEST(OpenerService, RefusesUrlsOutsideTheScopeWithTheRefusalText) {
    Scope scope;
    // These four patterns are the whole grant. A url passes by matching one of them from its first
    // character, so the cases below are chosen to come close without doing so.
    for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) scope.allow.push_back({{"url", p}});
    auto opener = services::make_opener_service({.open_links = false});
    for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)//https://", "ftp://example.com/",
                                  "https:evil", " https://x", "https://x\n", "/etc/passwd", ""}) {
        const auto answer = call(*opener, "open_url", {{"url", url}}, scope);
        // The url is repeated unchanged in the refusal, including its spaces and line break, so
        // nothing was trimmed before the check.
        EXPECT_EQ(answer.error, "Not allowed to open url " + url);
    }
    // Without a scope nothing may be opened.
    EXPECT_EQ(call(*opener, "open_url", {{"url", "https://x"}}).error, "Not allowed to open url https://x");
}

TEST(OpenerService, RejectsMisshapenCallsBeforeTouchingAnything) {
    Scope scope;
    scope.allow.push_back({{"url", "https://*"}});
    auto opener = services::make_opener_service({.open_links = false});
    // The error is a std::string here because one expected text contains a NUL byte, at which a
    // plain C string would end.
    struct Bad {
        const char* op;
        nlohmann::json args;
        std::string error;
    };
    // The last path is 12 bytes long with a NUL after "/etc". Cut at that byte it would name a
    // folder that normally exists, so the expected refusal shows that the full text is looked at.
    // The relative path "logs" is refused for its form, before the question whether it exists.
    for (const auto& bad : std::initializer_list<Bad>{
             {"open_url", nlohmann::json::object(), "invalid arguments for opener|open_url: url must be text"},
             {"open_url", {{"url", {"https://x"}}}, "invalid arguments for opener|open_url: url must be text"},
             {"open_url",
              {{"url", "https://x"}, {"with", "firefox"}},
              "invalid arguments for opener|open_url: opening with a chosen program is not supported"},
             {"reveal_item_in_dir",
              {{"path", "logs"}},
              "invalid arguments for opener|reveal_item_in_dir: path must be absolute"},
             {"reveal_item_in_dir",
              {{"path", 1}},
              "invalid arguments for opener|reveal_item_in_dir: path must be text"},
             {"reveal_item_in_dir",
              {{"path", "/no/such/moravel/place"}},
              "cannot reveal /no/such/moravel/place: no such file or folder"},
             {"reveal_item_in_dir",
              {{"path", std::string("/etc\0/passwd", 12)}},
              "cannot reveal " + std::string("/etc\0/passwd", 12) + ": no such file or folder"},
         }) {
        EXPECT_EQ(call(*opener, bad.op, bad.args, scope).error, bad.error) << bad.args.dump();
    }
}

TEST(DialogService, ReadsOpenDialogOptions) {
    // Calls the reader directly, so no dialog is opened. The result is either the options or an
    // error text, and the operation name passed in becomes part of that text.
    auto read = [](const nlohmann::json& args, bool save = false) {
        return services::read_file_dialog_args(args, save ? "dialog|save" : "dialog|open", save);
    };
    // std::get throws when the reader returned an error text instead, which fails the test. The
    // nested braces of "filters" build a list holding one object.
    auto options =
        std::get<shell::FileDialogOptions>(read({{"title", "Choose Folders to Backup"},
                                                 {"directory", true},
                                                 {"multiple", true},
                                                 {"defaultPath", "/srv"},
                                                 {"filters", {{{"name", "Logs"}, {"extensions", {"log", "1"}}}}}}));
    EXPECT_EQ(options.title, "Choose Folders to Backup");
    EXPECT_TRUE(options.directory);
    EXPECT_TRUE(options.multiple);
    EXPECT_EQ(options.default_path, "/srv");
    // The size has to be settled first, since the next line indexes the list.
    ASSERT_EQ(options.filters.size(), 1u);
    EXPECT_EQ(options.filters[0].extensions, (std::vector<std::string>{"log", "1"}));

    // Null arguments count as no choices at all and leave every option at its default, whereas a
    // text in place of the object is refused further down.
    options = std::get<shell::FileDialogOptions>(read(nullptr));
    EXPECT_FALSE(options.title || options.directory || options.multiple || options.save || options.default_path);

    // Save picks one file: folder and multiple choices do not apply.
    options = std::get<shell::FileDialogOptions>(read({{"directory", true}, {"multiple", true}}, true));
    EXPECT_TRUE(options.save);
    // Both were true in the arguments, so the reader has to clear them itself and does not refuse
    // the call.
    EXPECT_FALSE(options.directory || options.multiple);

    for (const auto& [args, error] : std::vector<std::pair<nlohmann::json, std::string>>{
             {{{"directory", "yes"}}, "directory must be true or false"},
             {{{"multiple", 1}}, "multiple must be true or false"},
             {{{"title", 5}}, "title must be text"},
             {{{"defaultPath", "relative/dir"}}, "defaultPath must be an absolute path"},
             {{{"filters", "*.log"}}, "filters must be a list of {name, extensions}"},
             {{{"filters", {{{"name", "x"}}}}}, "extensions must be a list of texts"},
             {{{"filters", {{{"name", "x"}, {"extensions", {"../*"}}}}}},
              "a filter extension must be a name without \"/\""},
             {"text", "expected an object"},
         }) {
        auto result = read(args);
        // Accepting bad arguments would leave options in the result, so the test stops here and
        // prints which arguments got through.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << args.dump();
        EXPECT_EQ(std::get<std::string>(result), "invalid arguments for dialog|open: " + error);
    }
}

TEST(DialogService, ReadsMessageOptionsAndRejectsBadCalls) {
    using shell::MessageButtons;
    using shell::MessageKind;
    // The button set is a parameter chosen by the calling operation, not something the page's
    // arguments contain. The labels only rename the buttons of that set.
    auto options =
        std::get<shell::MessageOptions>(services::read_message_args({{"message", "Delete?"},
                                                                     {"title", "Really"},
                                                                     {"kind", "warning"},
                                                                     {"okLabel", "Delete"},
                                                                     {"cancelLabel", "Keep"}},
                                                                    "dialog|confirm", MessageButtons::ok_cancel));
    EXPECT_EQ(options.message, "Delete?");
    EXPECT_EQ(options.title, "Really");
    EXPECT_EQ(options.kind, MessageKind::warning);
    EXPECT_EQ(options.buttons, MessageButtons::ok_cancel);
    EXPECT_EQ(options.ok_label, "Delete");
    EXPECT_EQ(options.cancel_label, "Keep");

    // This service gets no setup. The three calls below are refused while their arguments are
    // read, and the operations that would open a dialog are only asked for by name.
    auto dialogs = services::make_dialog_service();
    for (const char* op : {"message", "ask", "confirm", "open", "save"}) EXPECT_TRUE(dialogs->has_operation(op));
    EXPECT_EQ(call(*dialogs, "message", nlohmann::json::object()).error,
              "invalid arguments for dialog|message: message must be text");
    // The kind is limited to three words, and an unknown one is refused rather than replaced by a
    // default.
    EXPECT_EQ(call(*dialogs, "ask", {{"message", "?"}, {"kind", "fatal"}}).error,
              "invalid arguments for dialog|ask: kind must be \"info\", \"warning\" or \"error\"");
    // The text "true" is not the boolean true.
    EXPECT_EQ(call(*dialogs, "open", {{"multiple", "true"}}).error,
              "invalid arguments for dialog|open: multiple must be true or false");
}
