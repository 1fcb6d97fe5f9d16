# Repository passwords in the Secret Service.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_sources(moravel_platform PRIVATE ${CMAKE_SOURCE_DIR}/host/platform/linux/secret_service_store.cpp)
target_link_libraries(moravel_platform PRIVATE PkgConfig::LIBSECRET)
