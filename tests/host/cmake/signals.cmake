# What signals from outside do to the application.
target_sources(moravel_host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test_end_requests.cpp)
