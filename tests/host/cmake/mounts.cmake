target_sources(moravel_host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test_mount_service.cpp)
