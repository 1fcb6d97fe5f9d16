target_sources(moravel_host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test_mount_service.cpp)
# Real FUSE mounts of the bundled rclone, made by the test itself.
target_compile_definitions(moravel_host_tests PRIVATE MORAVEL_RCLONE="${CMAKE_BINARY_DIR}/rclone")
add_dependencies(moravel_host_tests moravel_companion_tools)
