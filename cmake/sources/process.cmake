# Child processes: the platform side of starting, reading and ending them,
# and the supervisor that watches them.
target_sources(moravel_platform PRIVATE
  ${CMAKE_SOURCE_DIR}/host/platform/linux/child_process.cpp
  ${CMAKE_SOURCE_DIR}/host/platform/linux/child_supervisor.cpp)
# Which command forms of the tools the page may run.
target_sources(moravel_services PRIVATE ${CMAKE_SOURCE_DIR}/host/services/tool_policy.cpp)
