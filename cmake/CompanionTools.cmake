# Places the companion tools, rclone and restic, beside a built executable.
#
#   moravel_companion_tools(TARGET <executable target>)
#
# rclone is copied from the build machine (a copy, so the build folder stands
# on its own); restic comes from scripts/fetch-restic.sh, which keeps its
# download under the build folder and reuses it on later builds.

set(_moravel_companion_tools_dir "${CMAKE_CURRENT_LIST_DIR}")

function(moravel_companion_tools)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET" "")
    if(NOT arg_TARGET)
        message(FATAL_ERROR "moravel_companion_tools: TARGET <executable target> is required")
    endif()
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "moravel_companion_tools: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT TARGET ${arg_TARGET})
        message(FATAL_ERROR "moravel_companion_tools: ${arg_TARGET} is not a target")
    endif()

    find_program(MORAVEL_RCLONE rclone DOC "rclone, copied beside the executable")
    if(NOT MORAVEL_RCLONE)
        message(FATAL_ERROR "moravel_companion_tools: rclone not found (apt-get install rclone)")
    endif()
    find_program(MORAVEL_BASH bash REQUIRED)

    set(fetch_restic "${_moravel_companion_tools_dir}/../scripts/fetch-restic.sh")
    set(work "${CMAKE_BINARY_DIR}/companion-tools/restic")
    set(out_dir "$<TARGET_FILE_DIR:${arg_TARGET}>")

    # Runs on every build: the copy is skipped when unchanged, and restic
    # comes from the work folder once it has been fetched.
    add_custom_target(${arg_TARGET}_companion_tools
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${out_dir}"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${MORAVEL_RCLONE}" "${out_dir}/rclone"
        COMMAND "${MORAVEL_BASH}" "${fetch_restic}" "${out_dir}/restic" "${work}"
        COMMENT "Placing rclone and restic beside ${arg_TARGET}"
        VERBATIM)
    add_dependencies(${arg_TARGET} ${arg_TARGET}_companion_tools)
endfunction()
