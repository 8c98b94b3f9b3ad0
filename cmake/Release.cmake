# What makes a Windows build shippable: one version number, reproducible output, a stripped
# executable with its debug information in a file of its own, and the release archive.
# Include once from the top-level CMakeLists.txt, after project() and Dependencies.cmake, before
# the targets.
#
# Variables:
#   FW_VERSION_FOUR       the project version as the four numbers Windows wants ("1.0.0.0")
#   FW_RELEASE_PLATFORM   win32 / win64 (MinGW only), the last part of the release names
# Functions:
#   fw_release_executable(<target> [<library>...])
#                                    MinGW: the version resources of res/ for <target>; debug
#                                    information for it and the listed libraries of ours that it
#                                    links; after each link that information moved into
#                                    <name>-<version>-<platform>.debug beside it, the executable
#                                    stripped and given a debug link to that file
#   fw_release_debug_file(<var> <target>)  the path of that debug file

include_guard(GLOBAL)

# The project version is the only place the version is written; Windows wants four numbers.
set(FW_VERSION_FOUR "")
foreach(_fw_part IN ITEMS MAJOR MINOR PATCH TWEAK)
  set(_fw_number "${PROJECT_VERSION_${_fw_part}}")
  if(_fw_number STREQUAL "")
    set(_fw_number 0)
  endif()
  list(APPEND FW_VERSION_FOUR ${_fw_number})
endforeach()
list(JOIN FW_VERSION_FOUR "," FW_VERSION_COMMAS)
list(JOIN FW_VERSION_FOUR "." FW_VERSION_FOUR)
unset(_fw_part)
unset(_fw_number)

if(NOT MINGW)
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(FW_RELEASE_PLATFORM win64)
else()
  set(FW_RELEASE_PLATFORM win32)
endif()

# Reproducible: the compilers write no folder of this checkout (debug information, __FILE__) but
# the fixed root /fennowick in its place (tools/bootstrap.sh does the same for the libraries it
# builds; a debugger finds the sources with `set substitute-path /fennowick <checkout>`), the
# linker no time stamp. Small: every function and object in a section of its own, so that the
# linker can drop what nothing refers to.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/fennowick;-ffunction-sections;-fdata-sections>")
add_link_options(-Wl,--no-insert-timestamp -Wl,--gc-sections)

set(FW_RELEASE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/../res/fw_version.h.in"
               "${FW_RELEASE_GENERATED_DIR}/fw_version.h" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/../res/Fennowick.manifest.in"
               "${FW_RELEASE_GENERATED_DIR}/Fennowick.manifest" @ONLY)

function(fw_release_debug_file var target)
  get_target_property(_fw_output_name ${target} OUTPUT_NAME)
  if(NOT _fw_output_name)
    set(_fw_output_name ${target})
  endif()
  set(${var} "$<TARGET_FILE_DIR:${target}>/${_fw_output_name}-${PROJECT_VERSION}-${FW_RELEASE_PLATFORM}.debug"
      PARENT_SCOPE)
endfunction()

function(fw_release_executable target)
  target_include_directories(${target} PRIVATE "$<$<COMPILE_LANGUAGE:RC>:${FW_RELEASE_GENERATED_DIR}>")
  # Debug information costs the shipped file nothing, since it goes into the debug file; the tests
  # go without it, which halves their compile time.
  foreach(shipped IN ITEMS ${target} ${ARGN})
    target_compile_options(${shipped} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:-g>")
  endforeach()
  fw_release_debug_file(debug_file ${target})
  # objcopy stamps the time into each PE file it writes unless SOURCE_DATE_EPOCH says otherwise;
  # 0 is what --no-insert-timestamp leaves. The debug link holds the debug file's name and CRC-32.
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${debug_file} $<TARGET_FILE:${target}>
    COMMENT "Moving the debug information of ${target} into its own file"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${debug_file})
endfunction()
