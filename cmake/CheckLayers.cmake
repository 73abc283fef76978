cmake_minimum_required(VERSION 3.25)
# Fails when a source file includes a header of a subsystem above its own. Run with
# cmake -DSOURCE_DIR=<the source tree> -P CheckLayers.cmake.
# Folders of one rank may include each other; the program's main file ties every layer
# together and is left out.
set(ranks
    "platform" "foundation" "startup" "tablestore" "metadata;audiovideo;image" "scan" "sources"
    "themes" "grid" "actions" "mainwindow" "export")
set(rank 0)
foreach(folders IN LISTS ranks)
  foreach(folder IN LISTS folders)
    set(rank_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

# Known, to be handed down next: start-up loads the codec libraries of subsystem 7 and
# starts its media framework itself, and its table-store step builds and frees the database.
set(known
    "startup/InitExe.cpp: #include \"audiovideo/MicrosoftMediaFoundation.h\""
    "startup/InitExeSteps.h: #include \"audiovideo/AVcodec.h\""
    "startup/InitExe.cpp: #include \"tablestore/DBLiteDesc.h\""
    "startup/InitExeDB.cpp: #include \"tablestore/DBLiteDesc.h\"")

set(offences)
foreach(folders IN LISTS ranks)
  foreach(folder IN LISTS folders)
    file(GLOB files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    list(FILTER files EXCLUDE REGEX "/startup/Sorvane\\.cpp$")
    foreach(file IN LISTS files)
      file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[^\"]*\"([a-z]+)/.*$" "\\1" included "${line}")
        if(DEFINED rank_${included} AND rank_${included} GREATER rank_${folder})
          file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
          if(NOT "${shown}: ${line}" IN_LIST known)
            list(APPEND offences "${shown}: ${line}")
          endif()
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "Headers of a higher layer included:\n  ${text}")
endif()
