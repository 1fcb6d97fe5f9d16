# The process service's tests run this small program in place of the tools.
add_executable(child_fixture ${CMAKE_CURRENT_SOURCE_DIR}/child_fixture.cpp)
target_sources(moravel_host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test_process_service.cpp)
target_compile_definitions(moravel_host_tests PRIVATE
  MORAVEL_CHILD_FIXTURE_DIR="$<TARGET_FILE_DIR:child_fixture>")
add_dependencies(moravel_host_tests child_fixture)
target_sources(moravel_host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test_tool_policy.cpp)
# Holds the sandbox program back before it reports, loaded into it by the
# tests. The sandbox program is built without the sanitizers, so it is too.
add_library(sandbox_hold SHARED ${CMAKE_CURRENT_SOURCE_DIR}/sandbox_hold.cpp)
target_compile_options(sandbox_hold PRIVATE -fno-sanitize=all)
target_link_options(sandbox_hold PRIVATE -fno-sanitize=all)
target_compile_definitions(moravel_host_tests PRIVATE MORAVEL_SANDBOX_HOLD="$<TARGET_FILE:sandbox_hold>")
add_dependencies(moravel_host_tests sandbox_hold)
