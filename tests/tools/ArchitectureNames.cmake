# Every path that docs/ARCHITECTURE.md names in backquotes (`scan/Scan`, `sources/walk/`,
# `cmake/Layers.cmake`) is in the tree: a file or folder of the sources, a unit (its .h or .cpp),
# a generated source, or, written `build/...`, something in the build's folder. The check first
# proves itself on a crafted text. Run with cmake -DSOURCE_DIR=<the source tree>
# -DBUILD_DIR=<the build folder> -DGENERATED_DIR=<its generated sources> -P.
cmake_minimum_required(VERSION 3.25)

# The paths of `text` that name nothing.
function(missing_names text out)
  string(REGEX MATCHALL "`[^`]+`" quoted "${text}")
  set(missing)
  foreach(item IN LISTS quoted)
    string(REGEX REPLACE "^`(.*)`$" "\\1" path "${item}")
    if(NOT path MATCHES "^[A-Za-z0-9_.-]+/[A-Za-z0-9_./-]*$")
      continue()
    endif()
    if(path MATCHES "^build/(.*)$")
      set(places "${BUILD_DIR}/${CMAKE_MATCH_1}")
    else()
      set(places "${SOURCE_DIR}/${path}" "${SOURCE_DIR}/${path}.h" "${SOURCE_DIR}/${path}.cpp"
          "${GENERATED_DIR}/${path}")
    endif()
    set(found OFF)
    foreach(place IN LISTS places)
      if(EXISTS "${place}")
        set(found ON)
      endif()
    endforeach()
    if(NOT found)
      list(APPEND missing "${path}")
    endif()
  endforeach()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

missing_names("`platform/PrivateNames` and `platform/NoSuchUnit`, `sources/walk/`, `cmake/Layers.cmake`,
`build/generated/` with `foundation/TextIds.h`, `build/none/`; `TfMain::StartScan`, `a b/c`" probe)
if(NOT probe STREQUAL "platform/NoSuchUnit;build/none/")
  message(FATAL_ERROR "the check over a crafted text found \"${probe}\" missing, not \"platform/NoSuchUnit;build/none/\"")
endif()

file(READ "${SOURCE_DIR}/docs/ARCHITECTURE.md" doc)
missing_names("${doc}" missing)
if(missing)
  string(JOIN "\n  " names ${missing})
  message(FATAL_ERROR "docs/ARCHITECTURE.md names what is not in the tree:\n  ${names}")
endif()
