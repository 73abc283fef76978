cmake_minimum_required(VERSION 3.25)
# Fails when a source file includes a header of a layer above its own, or when a folder of
# sources belongs to no layer. Run with cmake -DSOURCE_DIR=<the source tree> -P CheckLayers.cmake.
# A layer is a comma-separated list of folders (a semicolon would split it into layers of their
# own). A folder holds its sub-folders too, save those listed themselves: a file belongs to the
# longest listed folder that holds it ("image/pools/ImageInfo.h" to image/pools, not to image).
# Members of one layer may include each other.
set(ranks
    # the engine
    "platform" "foundation" "settings" "tablestore" "metadata" "image" "audiovideo" "scan"
    # the media pools, which build on the scan engine's content pools, with their workers' units
    "image/pools,audiovideo/pools"
    "sources" "actions"
    # the user interface
    "foundation/forms,scan/forms,sources/forms" "themes" "grid" "actions/ui,actions/forms" "startup/ui"
    "mainwindow" "export"
    # the start-up sequence and the program entry
    "startup")
# The top folders that hold no program sources, beside the build folders (build*) and the
# hidden ones.
set(outside tests bench fuzz tools cmake resources scripts docs)

set(rank 0)
set(members)
foreach(layer IN LISTS ranks)
  string(REPLACE "," ";" layer "${layer}")
  foreach(member IN LISTS layer)
    if(DEFINED rank_of_${member})
      message(FATAL_ERROR "${member} is in two layers")
    endif()
    set(rank_of_${member} ${rank})
    list(APPEND members ${member})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

# The layer of a folder below the source tree ("scan/forms"), empty when none holds it.
function(layer_of folder out)
  if(NOT DEFINED layer_of_${folder})
    set(best "")
    set(best_length 0)
    foreach(member IN LISTS members)
      string(LENGTH "${member}" length)
      string(FIND "${folder}/" "${member}/" at)
      if(at EQUAL 0 AND length GREATER best_length)
        set(best ${rank_of_${member}})
        set(best_length ${length})
      endif()
    endforeach()
    set(layer_of_${folder} "${best}" PARENT_SCOPE)
    set(${out} "${best}" PARENT_SCOPE)
  else()
    set(${out} "${layer_of_${folder}}" PARENT_SCOPE)
  endif()
endfunction()

# Every .h and .cpp of the source tree outside the folders that hold no program sources.
file(GLOB tops RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES true "${SOURCE_DIR}/*")
set(files)
foreach(top IN LISTS tops)
  if(top IN_LIST outside OR top MATCHES "^(build|\\.)")
    continue()
  endif()
  if(IS_DIRECTORY "${SOURCE_DIR}/${top}")
    file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${top}/*.h" "${SOURCE_DIR}/${top}/*.cpp")
    list(APPEND files ${found})
  elseif(top MATCHES "\\.(h|cpp)$")
    list(APPEND files ${top})
  endif()
endforeach()

if(NOT files)
  message(FATAL_ERROR "No sources under ${SOURCE_DIR}")
endif()

set(unranked)
set(offences)
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  if(folder STREQUAL "")
    set(folder ".")
  endif()
  layer_of("${folder}" own)
  if(own STREQUAL "")
    list(APPEND unranked "${folder}")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]+)[\">].*$" "\\1" header "${line}")
    # A quoted name is looked for beside the including file first, as the compiler does; a
    # name that climbs ("../") is always taken from there.
    if(line MATCHES "\"" AND (header MATCHES "^\\.\\.?/" OR EXISTS "${SOURCE_DIR}/${folder}/${header}"))
      cmake_path(SET header NORMALIZE "${folder}/${header}")
    endif()
    get_filename_component(included "${header}" DIRECTORY)
    layer_of("${included}" theirs)
    if(NOT theirs STREQUAL "" AND theirs GREATER own)
      list(APPEND offences "${file}: ${line}")
    endif()
  endforeach()
endforeach()

set(text)
if(unranked)
  list(REMOVE_DUPLICATES unranked)
  list(JOIN unranked "\n  " folders)
  string(APPEND text "Folders of sources in no layer:\n  ${folders}\n"
                     "Each goes into one of the layers listed in cmake/CheckLayers.cmake.\n")
endif()
if(offences)
  list(JOIN offences "\n  " lines)
  string(APPEND text "Headers of a higher layer included:\n  ${lines}\n")
endif()
if(text)
  message(FATAL_ERROR "${text}")
endif()
