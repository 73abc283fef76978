cmake_minimum_required(VERSION 3.25)
# Fails when a source file includes a header of a layer above its own. Run with
# cmake -DSOURCE_DIR=<the source tree> -P CheckLayers.cmake.
# A layer is a comma-separated list of folders, sub-folders or single units (a semicolon
# would split it into layers of their own); a file belongs to the longest
# of them that starts its path. Members of one layer may include each other; the program's
# main file ties every layer together and is left out.
set(ranks
    # the engine
    "platform" "foundation" "startup/Settings" "tablestore" "metadata,image,audiovideo" "scan"
    # the media pools, which build on the scan engine's content pools, with their workers' units
    "image/ImageInfo,image/ScanFileImage,image/ImageStore,image/ImageDispatch,image/ImageRouteShared,image/ImageRoutePng,image/ImageRouteBitmap,image/ImageRouteCodec,image/ImageRouteWic,audiovideo/AudioInfoData,audiovideo/VideoCompare,audiovideo/ScanFileVideo,audiovideo/VideoStore,audiovideo/ScanFileAudio"
    "sources,sources/walk" "actions"
    # the user interface
    "foundation/forms,scan/forms,sources/forms" "themes" "grid" "actions/Launchers" "startup/ModalWait,startup/Shutdown" "mainwindow"
    "export"
    # the start-up sequence and the program entry
    "startup")
set(rank 0)
set(members)
foreach(layer IN LISTS ranks)
  string(REPLACE "," ";" layer "${layer}")
  foreach(member IN LISTS layer)
    set(rank_of_${member} ${rank})
    list(APPEND members ${member})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

# The layer of a path below the source tree ("scan/forms/ScanTab.h"), empty when none.
function(layer_of path out)
  set(best "")
  set(best_length 0)
  string(REGEX REPLACE "\\.[a-z]+$" "" unit "${path}")
  foreach(member IN LISTS members)
    string(LENGTH "${member}" length)
    if((unit STREQUAL member OR path MATCHES "^${member}/") AND length GREATER best_length)
      set(best ${rank_of_${member}})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(offences)
set(files)
foreach(member IN LISTS members)
  file(GLOB_RECURSE found "${SOURCE_DIR}/${member}/*.h" "${SOURCE_DIR}/${member}/*.cpp")
  list(APPEND files ${found})
endforeach()
list(REMOVE_DUPLICATES files)
list(FILTER files EXCLUDE REGEX "/startup/Sorvane\\.cpp$")
foreach(file IN LISTS files)
  file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
  layer_of("${shown}" own)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
    layer_of("${included}" theirs)
    if(NOT own STREQUAL "" AND NOT theirs STREQUAL "" AND theirs GREATER own)
      list(APPEND offences "${shown}: ${line}")
    endif()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "Headers of a higher layer included:\n  ${text}")
endif()
