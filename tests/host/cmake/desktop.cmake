target_sources(moravel_host_tests PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/test_url_scope.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/test_path_ops.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/test_desktop_services.cpp)

# A stand-in file manager on a private session bus, for the end-to-end tests.
pkg_check_modules(GIO_FOR_TESTS REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(fake_file_manager ${CMAKE_CURRENT_SOURCE_DIR}/fake_file_manager.cpp)
target_link_libraries(fake_file_manager PRIVATE PkgConfig::GIO_FOR_TESTS)
add_dependencies(moravel_host_tests fake_file_manager)

# Closes a window as a window manager would, for the end-to-end tests.
pkg_check_modules(X11_FOR_TESTS REQUIRED IMPORTED_TARGET x11)
add_executable(window_closer ${CMAKE_CURRENT_SOURCE_DIR}/window_closer.cpp)
target_link_libraries(window_closer PRIVATE PkgConfig::X11_FOR_TESTS)
add_dependencies(moravel_host_tests window_closer)
