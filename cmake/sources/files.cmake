# The file service: scope checks, file operations and their POSIX primitives.
target_sources(moravel_services PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/host/services/fs_scope.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host/services/fs_operations.cpp)
target_sources(moravel_platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host/platform/linux/file_io.cpp)
