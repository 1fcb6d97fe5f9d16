# Credential commands: gatekeeping in the main test binary; the Secret Service
# round trip in a binary of its own, run inside a private keyring session.
target_sources(moravel_host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test_credential_commands.cpp)

add_executable(moravel_credential_tests ${CMAKE_CURRENT_SOURCE_DIR}/test_secret_service.cpp)
target_include_directories(moravel_credential_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(moravel_credential_tests PRIVATE moravel_services GTest::gtest GTest::gtest_main
  PkgConfig::LIBSECRET)

add_test(NAME credentials_secret_service
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/with-keyring.sh
    $<TARGET_FILE:moravel_credential_tests> --gtest_filter=SecretService.*)
add_test(NAME credentials_locked_keyring
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/with-keyring.sh
    $<TARGET_FILE:moravel_credential_tests> --gtest_filter=LockedSecretService.*)
# A session bus address that leads nowhere, and no session bus at all.
add_test(NAME credentials_dead_session_bus
  COMMAND $<TARGET_FILE:moravel_credential_tests> --gtest_filter=WithoutSecretService.*)
set_tests_properties(credentials_dead_session_bus PROPERTIES
  ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_CURRENT_BINARY_DIR}/no-such-bus/socket")
add_test(NAME credentials_no_session_bus
  COMMAND ${CMAKE_COMMAND} -E env --unset=DBUS_SESSION_BUS_ADDRESS --unset=DISPLAY
    XDG_RUNTIME_DIR=${CMAKE_CURRENT_BINARY_DIR}/no-such-runtime-dir
    $<TARGET_FILE:moravel_credential_tests> --gtest_filter=WithoutSecretService.*)
