target_sources(moravel_host_tests PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/test_http_scope.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/test_http_service.cpp)
