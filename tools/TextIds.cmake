# Writes the header of the named text ids from a language source: each line "<id> <name>\t..."
# or "#name <id> <name>" (an id without an English text) becomes textid::<name> = <id>. Run with
# cmake -DSOURCE=<English.txt> -DOUTPUT=<header> -P.
# The header is replaced only when it changes, so a new text recompiles nothing.
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${SOURCE}" lines REGEX "^([0-9]+ [^\t]*\t|#name )" ENCODING UTF-8)
set(body)
set(names)
foreach(line IN LISTS lines)
  # A text's own semicolons split it into list items; only the id's part is read.
  if(line MATCHES "^#name ")
    if(NOT line MATCHES "^#name ([0-9]+) ([A-Za-z_][A-Za-z0-9_]*)$")
      message(FATAL_ERROR "${SOURCE}: \"${line}\" is not \"#name <id> <name>\"")
    endif()
  elseif(NOT line MATCHES "^([0-9]+) ([A-Za-z_][A-Za-z0-9_]*)\t")
    if(line MATCHES "^([0-9]+) ([^\t]*)\t")
      message(FATAL_ERROR "${SOURCE}: the id ${CMAKE_MATCH_1} has the name \"${CMAKE_MATCH_2}\", which is not a name")
    endif()
    continue()
  endif()
  if(CMAKE_MATCH_2 IN_LIST names)
    message(FATAL_ERROR "${SOURCE}: the name ${CMAKE_MATCH_2} is given twice")
  endif()
  list(APPEND names ${CMAKE_MATCH_2})
  string(APPEND body "constexpr int32_t ${CMAKE_MATCH_2} = ${CMAKE_MATCH_1};\n")
endforeach()
file(WRITE "${OUTPUT}.new"
  "#pragma once\n"
  "// Written by the build from resources/lang/English.txt: the text ids the code names.\n"
  "#include <cstdint>\n\n"
  "namespace textid {\n${body}} // namespace textid\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
