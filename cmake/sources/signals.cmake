# Signals that end the application take the window's close path.
target_sources(moravel_core PRIVATE ${CMAKE_SOURCE_DIR}/host/shell/end_requests.cpp)
target_sources(moravel_gtk PRIVATE ${CMAKE_SOURCE_DIR}/host/platform/linux/end_signals.cpp)
