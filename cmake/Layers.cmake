# The map of the source tree: every folder of program sources, its layer's rank and the library
# that compiles it. The build collects each library's sources from here, the tests make one
# program per folder from here, and cmake/CheckLayers.cmake checks the includes against it.
#
# One row per layer, lowest first: rank, library, folders. A unit includes headers of its own
# layer and of lower ones only. A folder holds its sub-folders for the layer check, save those
# listed themselves; the build compiles only the folders listed. A window that a lower folder
# owns lives in its forms/ sub-folder, in the user interface.
#   platform  Qt Core and the system's libraries only
#   engine    finds, reads, compares, stores and moves files: Qt Core and Gui, never Widgets
#   ui        the windows, the grid, the main window and the start-up sequence
#   export    the second build's exports, compiled into that program alone
set(SORVANE_LAYERS
    "0  platform  platform"
    "1  engine    foundation"
    "2  engine    settings"
    "3  engine    tablestore"
    "4  engine    metadata"
    "5  engine    image"
    "6  engine    audiovideo"
    "7  engine    scan"
    # the media pools build on the scan engine's content pools
    "8  engine    image/pools audiovideo/pools"
    "9  engine    sources sources/walk"
    "10 engine    actions"
    "11 ui        foundation/forms scan/forms sources/forms"
    "12 ui        themes"
    "13 ui        grid"
    "14 ui        actions/forms"
    "15 ui        startup/forms"
    "16 ui        mainwindow"
    "17 export    export"
    # the start-up sequence and the program entry
    "18 ui        startup")
# The top folders that hold no program sources, beside the build folders (build*) and the
# hidden ones.
set(SORVANE_OUTSIDE_FOLDERS tests bench fuzz tools cmake resources scripts docs)

# Calls `callback(rank library folders...)` for each row of the map, lowest first; a row out of
# order or of an unknown library stops the build.
macro(sorvane_for_each_layer callback)
  set(_sorvane_next_rank 0)
  foreach(_sorvane_row IN LISTS SORVANE_LAYERS)
    string(REGEX MATCHALL "[^ ]+" _sorvane_fields "${_sorvane_row}")
    list(POP_FRONT _sorvane_fields _sorvane_rank _sorvane_library)
    if(NOT _sorvane_rank EQUAL _sorvane_next_rank)
      message(FATAL_ERROR "cmake/Layers.cmake: rank ${_sorvane_rank} where ${_sorvane_next_rank} comes next")
    endif()
    if(NOT _sorvane_library MATCHES "^(platform|engine|ui|export)$" OR NOT _sorvane_fields)
      message(FATAL_ERROR "cmake/Layers.cmake: the row \"${_sorvane_row}\" names no library and folders")
    endif()
    cmake_language(CALL ${callback} ${_sorvane_rank} ${_sorvane_library} ${_sorvane_fields})
    math(EXPR _sorvane_next_rank "${_sorvane_rank} + 1")
  endforeach()
endmacro()

# The folders of the given libraries, lowest layer first.
function(sorvane_layer_folders out)
  set(libraries ${ARGN})
  set(folders)
  sorvane_for_each_layer(_sorvane_take_folders)
  set(${out} ${folders} PARENT_SCOPE)
endfunction()
function(_sorvane_take_folders rank library)
  if(library IN_LIST libraries)
    set(folders ${folders} ${ARGN} PARENT_SCOPE)
  endif()
endfunction()
