target_sources(moravel_host_tests PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/test_fs_scope.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/test_fs_operations.cpp)
