// The services' operation tables against the compiled-in grant: what is
// granted is built or named as deliberately unbuilt, and what is built is
// granted.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "dispatch.h"
#include "manifest/permissions.h"
#include "services/core_services.h"
#include "services/services.h"
#include "shell/glob.h"

namespace {

// The names found in the services' tables. Both are sets, so inserting a name again reports the
// duplicate.
struct Tables {
    std::set<std::string> services;
    std::set<std::string> handled;  // "<service>|<operation>"
};

// Registers the host and the core services in one builder and reads their names without setting
// any of them up. It also checks the tables themselves, so each test that calls it reports
// duplicates too.
Tables host_tables() {
    moravel::shell::ApplicationBuilder builder;
    moravel::services::register_host_services(builder);
    moravel::services::register_core_services(builder);
    Tables tables;
    for (const auto& service : builder.services()) {
        const std::string name(service->name());
        EXPECT_TRUE(tables.services.insert(name).second) << "two services named " << name;
        for (const auto operation : service->operations()) {
            // The list of operations and the lookup by name have to agree.
            EXPECT_TRUE(service->has_operation(operation)) << name << "|" << operation;
            EXPECT_TRUE(tables.handled.insert(name + "|" + std::string(operation)).second)
                << name << "|" << operation << " is in the table twice";
        }
    }
    return tables;
}

// The unbuilt list holds glob patterns, so one entry can stand for several commands.
bool unbuilt(std::string_view command) {
    for (const auto pattern : moravel::services::unbuilt_operations()) {
        if (moravel::shell::glob_match(pattern, command)) return true;
    }
    return false;
}

}  // namespace

TEST(OperationTables, EveryGrantedOperationIsBuiltOrNamedUnbuilt) {
    const auto tables = host_tables();
    const auto permissions = moravel::manifest::build_permission_set();
    for (const auto& [command, entries] : permissions.granted) {
        const auto bar = command.find('|');
        ASSERT_NE(bar, std::string::npos) << command;
        // The part after the bar decides: a scope name is no operation and needs no handler, so it
        // is passed over.
        if (moravel::manifest::is_scope_name(std::string_view(command).substr(bar + 1))) continue;
        // A granted operation must be in exactly one of the two places, the tables or the unbuilt
        // list; being in both fails as much as being in neither.
        if (tables.handled.contains(command)) {
            EXPECT_FALSE(unbuilt(command)) << command << " is built but named unbuilt";
        } else {
            EXPECT_TRUE(unbuilt(command)) << command << " is granted but has no handler";
        }
    }
}

// The opposite direction of the test above: a handler without a grant would not show up there,
// since that loop goes over the grants.
TEST(OperationTables, EveryHandlerIsGranted) {
    const auto permissions = moravel::manifest::build_permission_set();
    for (const auto& command : host_tables().handled) {
        EXPECT_TRUE(permissions.granted.contains(command)) << command << " has a handler but no grant";
    }
}

TEST(OperationTables, TheUnbuiltListNamesOnlyGrantedOperations) {
    const auto permissions = moravel::manifest::build_permission_set();
    for (const auto pattern : moravel::services::unbuilt_operations()) {
        bool granted = false;
        // One matching grant is enough. A pattern left behind after its grants were removed
        // matches none and fails.
        for (const auto& entry : permissions.granted)
            granted = granted || moravel::shell::glob_match(pattern, entry.first);
        EXPECT_TRUE(granted) << pattern << " matches no granted operation";
    }
}

TEST(OperationTables, OwnCommandsStandApartFromTheServices) {
    const auto permissions = moravel::manifest::build_permission_set();
    for (const auto name : moravel::own_command_names()) {
        // Keys of services have the form service|operation, so a name without a bar cannot be
        // mistaken for one.
        EXPECT_EQ(name.find('|'), std::string_view::npos) << name;
        EXPECT_FALSE(permissions.granted.contains(std::string(name))) << name;
    }
}

// The page's contract lists every command it calls (page/host/contract.ts);
// each must be an own command or a built, granted operation.
TEST(OperationTables, EveryCommandOfThePageContractIsAnswered) {
    std::ifstream file(MORAVEL_SOURCE_DIR "/page/host/contract.ts");
    if (!file) GTEST_SKIP() << "this tree has no page contract";
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string opening = "export const hostCommands = Object.keys({";
    const auto start = text.find(opening);
    ASSERT_NE(start, std::string::npos) << "the contract's run-time list of commands is gone";
    // The list ends at the first closing brace after the opening, so its entries must not contain
    // braces.
    const auto end = text.find('}', start + opening.size());
    ASSERT_NE(end, std::string::npos);
    const std::string list = text.substr(start, end - start);

    const auto tables = host_tables();
    const auto permissions = moravel::manifest::build_permission_set();
    const auto own = moravel::own_command_names();
    // Reads one entry a line, quoted or not, with the value 1: a line holding 'a|b': 1 gives a|b.
    // The leading line break keeps the opening line itself from matching.
    const std::regex entry(R"(\n\s*'?([A-Za-z_|]+)'?\s*:\s*1)");
    int commands = 0;
    // The default-made stop is the end of the matches. The iterator refers to list and entry, so
    // both must stay alive and unchanged through the loop.
    for (std::sregex_iterator it(list.begin(), list.end(), entry), stop; it != stop; ++it) {
        const std::string command = (*it)[1];
        ++commands;
        // Own commands are answered outside the services, so they are in neither the tables nor
        // the grants.
        if (std::find(own.begin(), own.end(), command) != own.end()) continue;
        EXPECT_TRUE(tables.handled.contains(command)) << command << " is in the page's contract but not built";
        EXPECT_TRUE(permissions.granted.contains(command)) << command << " is in the page's contract but not granted";
    }
    // Without this, a contract laid out in another way would match nothing and the test would pass
    // with nothing checked.
    EXPECT_GT(commands, 0) << "no command read from the contract";
}
