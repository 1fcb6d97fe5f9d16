# Compiles a page build's output folder into a C++ source that defines the
# embedded asset table (see host/manifest/gen_assets.mjs).
#
#   moravel_embed_assets(
#     OUTPUT  <out.cpp>              # the generated source; add it to a target
#     DIST    <dist-folder>          # the page build's output folder
#     [DEPENDS <file-or-target>...]  # what announces a new page build
#     [TRACK_DIST_FILES]             # also depend on each file in DIST, for a
#                                    # folder that exists when CMake configures
#     [SYMBOL <function-name>])      # default: embedded_asset_table
#
# The generator rewrites <out.cpp> only when its text changes, and a stamp
# next to it records the run: with Ninja an unchanged page recompiles nothing,
# with Make only the generated source is recompiled.

get_filename_component(MORAVEL_GEN_ASSETS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/../host/manifest/gen_assets.mjs" ABSOLUTE)
set(MORAVEL_GEN_ASSETS_SCRIPT "${MORAVEL_GEN_ASSETS_SCRIPT}" CACHE INTERNAL "generator of the embedded asset table")

function(moravel_embed_assets)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "TRACK_DIST_FILES" "OUTPUT;DIST;SYMBOL" "DEPENDS")
  if(NOT ARG_OUTPUT OR NOT ARG_DIST)
    message(FATAL_ERROR "moravel_embed_assets: OUTPUT and DIST are required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "moravel_embed_assets: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  find_program(MORAVEL_NODE node REQUIRED)

  set(generator_args)
  if(ARG_SYMBOL)
    list(APPEND generator_args --symbol ${ARG_SYMBOL})
  endif()
  if(MSVC)
    # MSVC caps string literals far below an asset's size.
    list(APPEND generator_args --form array)
  endif()
  get_filename_component(output "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(dist "${ARG_DIST}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(dist_files)
  if(ARG_TRACK_DIST_FILES)
    file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS "${dist}/*")
  endif()

  add_custom_command(
    OUTPUT "${output}.stamp" "${output}"
    COMMAND "${MORAVEL_NODE}" "${MORAVEL_GEN_ASSETS_SCRIPT}" "${dist}" "${output}" ${generator_args}
    COMMAND "${CMAKE_COMMAND}" -E touch "${output}.stamp"
    DEPENDS "${MORAVEL_GEN_ASSETS_SCRIPT}" ${ARG_DEPENDS} ${dist_files}
    COMMENT "Embedding page assets from ${dist}"
    VERBATIM)
endfunction()
