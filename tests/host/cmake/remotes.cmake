# The host's record of rclone's remotes, read by the bundled rclone.
target_sources(moravel_host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test_remote_config_cache.cpp)
target_compile_definitions(moravel_host_tests PRIVATE MORAVEL_RCLONE="${CMAKE_BINARY_DIR}/rclone")
add_dependencies(moravel_host_tests moravel_companion_tools)
