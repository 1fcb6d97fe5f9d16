// The services' operation tables against the compiled-in grant: what is
// granted is built or named as deliberately unbuilt, and what is built is
// granted.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dispatch.h"
#include "manifest/permissions.h"
#include "services/core_services.h"
#include "services/services.h"
#include "shell/glob.h"

namespace {

struct Tables {
    std::set<std::string> services;
    std::set<std::string> handled;  // "<service>|<operation>"
};

Tables host_tables() {
    auto builder = moravel::shell::ApplicationBuilder::with_defaults();
    moravel::services::register_host_services(builder);
    moravel::services::register_core_services(builder);
    Tables tables;
    for (const auto& service : builder.services()) {
        const std::string name(service->name());
        EXPECT_TRUE(tables.services.insert(name).second) << "two services named " << name;
        for (const auto operation : service->operations()) {
            EXPECT_TRUE(service->has_operation(operation)) << name << "|" << operation;
            EXPECT_TRUE(tables.handled.insert(name + "|" + std::string(operation)).second)
                << name << "|" << operation << " is in the table twice";
        }
    }
    return tables;
}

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
        if (moravel::manifest::is_scope_name(std::string_view(command).substr(bar + 1))) continue;
        if (tables.handled.contains(command)) {
            EXPECT_FALSE(unbuilt(command)) << command << " is built but named unbuilt";
        } else {
            EXPECT_TRUE(unbuilt(command)) << command << " is granted but has no handler";
        }
    }
}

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
        for (const auto& entry : permissions.granted) granted = granted || moravel::shell::glob_match(pattern, entry.first);
        EXPECT_TRUE(granted) << pattern << " matches no granted operation";
    }
}

TEST(OperationTables, OwnCommandsStandApartFromTheServices) {
    const auto permissions = moravel::manifest::build_permission_set();
    for (const auto name : moravel::own_command_names()) {
        EXPECT_EQ(name.find('|'), std::string_view::npos) << name;
        EXPECT_FALSE(permissions.granted.contains(std::string(name))) << name;
    }
}
