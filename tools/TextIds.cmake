# Writes the header of the named text ids from a language source: each line "<id> <name>\t..."
# or "#name <id> <name>" (an id without an English text) becomes textid::<name> = <id>. Run with
# cmake -DSOURCE=<English.txt> -DOUTPUT=<header> -P.
# An id is a decimal number, as the language compiler reads it ("0124" is 124), and fits the
# header's int32_t; an id has one name and a name one id. A line that breaks this stops the build.
# The header is replaced only when it changes, so a new text recompiles nothing.
cmake_minimum_required(VERSION 3.25)
file(READ "${SOURCE}" content)
# One list item a line, counted for the messages: the characters that split or join CMake list
# items can only stand in a text, whose words are not read.
string(REGEX REPLACE "[][;\\]" "_" content "${content}")
string(ASCII 239 187 191 bom)
string(REGEX REPLACE "^${bom}" "" content "${content}")
string(REPLACE "\n" ";" lines "${content}")
set(body)
set(names)
set(ids)
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  string(REGEX REPLACE "\r$" "" line "${line}")
  set(where "${SOURCE}:${number}")
  if(line MATCHES "^#name ")
    if(NOT line MATCHES "^#name ([0-9]+) ([A-Za-z_][A-Za-z0-9_]*)$")
      message(FATAL_ERROR "${where}: \"${line}\" is not \"#name <id> <name>\"")
    endif()
  elseif(NOT line MATCHES "^([0-9]+) ([A-Za-z_][A-Za-z0-9_]*)\t")
    if(line MATCHES "^([0-9]+) ([^\t]*)\t")
      message(FATAL_ERROR "${where}: the id ${CMAKE_MATCH_1} has the name \"${CMAKE_MATCH_2}\", which is not a name")
    endif()
    continue()
  endif()
  set(written ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  # Decimal, whatever zeros lead: a C++ literal with one would be octal.
  string(REGEX REPLACE "^0+([0-9])" "\\1" id "${written}")
  string(LENGTH "${id}" digits)
  if(digits GREATER 10 OR (digits EQUAL 10 AND id STRGREATER "2147483647"))
    message(FATAL_ERROR "${where}: the id ${written} of ${name} is above 2147483647")
  endif()
  if(name IN_LIST names)
    message(FATAL_ERROR "${where}: the name ${name} is given twice")
  endif()
  list(FIND ids ${id} named)
  if(NOT named EQUAL -1)
    list(GET names ${named} other)
    message(FATAL_ERROR "${where}: the id ${id} of ${name} is named ${other} already")
  endif()
  list(APPEND names ${name})
  list(APPEND ids ${id})
  string(APPEND body "constexpr int32_t ${name} = ${id};\n")
endforeach()
file(WRITE "${OUTPUT}.new"
  "#pragma once\n"
  "// Written by the build from resources/lang/English.txt: the text ids the code names.\n"
  "#include <cstdint>\n\n"
  "namespace textid {\n${body}} // namespace textid\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
