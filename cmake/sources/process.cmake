# Child processes: the platform side of starting, reading and ending them,
# and the supervisor that watches them.
target_sources(moravel_platform PRIVATE
  ${CMAKE_SOURCE_DIR}/host/platform/linux/child_process.cpp
  ${CMAKE_SOURCE_DIR}/host/platform/linux/child_supervisor.cpp)
# Which command forms of the tools the page may run; the forms shared with
# the page are embedded from the file its own code produces.
target_sources(moravel_services PRIVATE ${CMAKE_SOURCE_DIR}/host/services/tool_policy.cpp
  ${CMAKE_SOURCE_DIR}/host/services/rclone_remotes.cpp)
set(MORAVEL_TOOL_FORMS_FILE ${CMAKE_SOURCE_DIR}/page/tools/toolForms.json)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MORAVEL_TOOL_FORMS_FILE})
file(READ ${MORAVEL_TOOL_FORMS_FILE} MORAVEL_TOOL_FORMS_TEXT)
configure_file(${CMAKE_SOURCE_DIR}/host/services/tool_forms_data.cpp.in
  ${CMAKE_BINARY_DIR}/generated/tool_forms_data.cpp @ONLY)
target_sources(moravel_services PRIVATE ${CMAKE_BINARY_DIR}/generated/tool_forms_data.cpp)
