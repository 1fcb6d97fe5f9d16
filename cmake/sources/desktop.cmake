# Native dialogs, the opener, paths and application facts.
target_sources(moravel_services PRIVATE
  ${CMAKE_SOURCE_DIR}/host/services/call_args.cpp
  ${CMAKE_SOURCE_DIR}/host/services/path_ops.cpp
  ${CMAKE_SOURCE_DIR}/host/services/url_scope.cpp)
# The default handler and the file manager, through GIO.
target_sources(moravel_platform PRIVATE ${CMAKE_SOURCE_DIR}/host/platform/linux/opener.cpp)
# Dialogs, the script-dialog and link hooks and the engine version are WebKit's.
target_sources(moravel_gtk PRIVATE
  ${CMAKE_SOURCE_DIR}/host/platform/linux/native_dialogs.cpp
  ${CMAKE_SOURCE_DIR}/host/platform/linux/external_links.cpp)
