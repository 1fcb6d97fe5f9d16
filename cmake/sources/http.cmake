# HTTP client service: libcurl performs the requests and parses every URL
# that the scope check looks at.
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
target_sources(moravel_services PRIVATE ${CMAKE_SOURCE_DIR}/host/services/http_scope.cpp)
target_link_libraries(moravel_services PUBLIC PkgConfig::LIBCURL)
