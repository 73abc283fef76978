# tools/TextIds.cmake over crafted language sources: ids are read as decimal numbers and kept
# in int32_t, and an id that is not one, a name that is none, a keyword, or a macro or a type of
# the standard headers, a second name for an id, a name given twice or an id out of range stops
# it with "file:line: what"; the language compiler names a fault of the same sources in the same
# form. Names are refused as well when a header the program includes makes them macros. Run with
# cmake -DSOURCE_DIR=<the source tree> -DLANGC=<sorvane_langc> -DCXX=<the C++ compiler>
# -DPROBE=<the build's unit of included headers> -DFOLDERS=<the folders it reads them from>
# -DWORK_DIR=<a folder for its files, removed at the end> -P.
cmake_minimum_required(VERSION 3.25)
string(RANDOM LENGTH 12 tag)
set(work "${WORK_DIR}/textids-${tag}")
file(MAKE_DIRECTORY "${work}")
set(failures)

function(generate name source out_status out_header out_error)
  file(WRITE "${work}/${name}.txt" "${source}")
  execute_process(
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${work}/${name}.txt -DOUTPUT=${work}/${name}.h -DCXX=${CXX}
              -DPROBE=${PROBE} -DFOLDERS=${FOLDERS} -DNAMES=${work}/names.cmake
              -P ${SOURCE_DIR}/tools/TextIds.cmake
      RESULT_VARIABLE status ERROR_VARIABLE error OUTPUT_QUIET)
  set(header "")
  if(EXISTS "${work}/${name}.h")
    file(READ "${work}/${name}.h" header)
  endif()
  set(${out_status} "${status}" PARENT_SCOPE)
  set(${out_header} "${header}" PARENT_SCOPE)
  set(${out_error} "${error}" PARENT_SCOPE)
endfunction()

# The source gives the header these declarations, one "name = id" each, in order.
function(expect_ids name source)
  generate(${name} "${source}" status header error)
  set(wanted "namespace textid {\n")
  foreach(declaration IN LISTS ARGN)
    string(APPEND wanted "constexpr int32_t ${declaration};\n")
  endforeach()
  string(APPEND wanted "} // namespace textid\n")
  string(FIND "${header}" "${wanted}" at)
  if(NOT status EQUAL 0 OR at EQUAL -1)
    list(APPEND failures "${name}: status ${status}, wanted\n${wanted}got\n${header}${error}")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

# The source stops the generator with this message (line is the source's line number).
function(expect_stop name source line message)
  generate(${name} "${source}" status header error)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  string(FIND "${error}" "${work}/${name}.txt:${line}: ${message}" at)
  if(status EQUAL 0 OR at EQUAL -1)
    list(APPEND failures "${name}: status ${status}, wanted \"${name}.txt:${line}: ${message}\", got\n${error}")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

# The language compiler stops at the same line, named in the same form.
function(expect_compiler_stop name line)
  execute_process(COMMAND ${LANGC} ${work}/${name}.txt ${work}/${name}.lng
                  RESULT_VARIABLE status ERROR_VARIABLE error OUTPUT_QUIET)
  string(FIND "${error}" "${work}/${name}.txt:${line}: " at)
  if(status EQUAL 0 OR NOT at EQUAL 0)
    list(APPEND failures "${name}: the compiler's status ${status}, wanted \"${name}.txt:${line}: \", got\n${error}")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

expect_ids(LeadingZerosAreDecimal "0124 kCancel\tCancel\n0128 kClose\tClose\n#name 0007 kSeven\n"
           "kCancel = 124" "kClose = 128" "kSeven = 7")
expect_ids(ZeroAndTheLargest "000 kZero\tz\n2147483647 kLargest\tl\n"
           "kZero = 0" "kLargest = 2147483647")
expect_ids(ManyLeadingZeros "00000000002147483647 kLargest\tl\n" "kLargest = 2147483647")
expect_ids(TextsWithListCharacters "1 kA\ta;b[c\\\n2 kB\t]x;\n\n# a comment\n3\tunnamed\n#name 4 kD\n"
           "kA = 1" "kB = 2" "kD = 4")
expect_stop(AboveInt32 "1 kA\ta\n2147483648 kOver\to\n" 2 "the id 2147483648 of kOver is above 2147483647")
expect_stop(ElevenDigits "#name 10000000000 kHuge\n" 1 "the id 10000000000 of kHuge is above 2147483647")
expect_stop(SecondNameByNameLine "124 kCancel\tCancel\n#name 124 kAbort\n" 2
            "the id 124 of kAbort is named kCancel already")
expect_stop(SecondNameWithZeros "#name 124 kCancel\n5 kFive\tf\n0124 kAbort\tAbort\n" 3
            "the id 124 of kAbort is named kCancel already")
expect_stop(NameGivenTwice "1 kA\ta;[b\n2 kA\tb\n" 2 "the name kA is given twice")
expect_stop(NotAName "1 kA\ta\n2 2b\tb\n" 2 "the id 2 has the name \"2b\", which is not a name")
expect_stop(BadNameLine "1 kA\ta\n#name kB\n" 2 "\"#name kB\" is not \"#name <id> <name>\"")
expect_stop(NegativeId "1 kA\ta\n-5 kNeg\tn\n" 2 "the id \"-5\" of kNeg is not a decimal number")
expect_stop(PlusId "+5 kPlus\tp\n" 1 "the id \"+5\" of kPlus is not a decimal number")
expect_stop(HexId "# c\n\n0x10 kHex\th\n" 3 "the id \"0x10\" of kHex is not a decimal number")
expect_stop(KeywordName "1 kA\ta\n1 class\tc\n" 2 "the name class is a C++ keyword")
expect_stop(KeywordByNameLine "#name 7 and\n" 1 "the name and is a C++ keyword")
# The names of the standard headers' macros and types, by a text's line and by a "#name" line;
# names close to them are free.
foreach(case IN ITEMS errno:macro NULL:macro INT32_MAX:macro EOF:macro stdin:macro assert:macro O_RDONLY:macro
        int32_t:type size_t:type FILE:type pid_t:type sighandler_t:type)
  string(REPLACE ":" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 kind)
  expect_stop(Standard_${name} "1 kA\ta\n2 ${name}\tx\n" 2 "the name ${name} is a ${kind} of the standard headers")
  expect_stop(StandardByNameLine_${name} "#name 7 ${name}\n" 1 "the name ${name} is a ${kind} of the standard headers")
endforeach()
# The macros of the headers the program includes: Qt's, a library's, the system's.
foreach(name IN ITEMS emit slots signals forever qApp Q_OBJECT QT_VERSION IN_CREATE SYS_read Z_OK)
  expect_stop(Included_${name} "1 kA\ta\n2 ${name}\tx\n" 2 "the name ${name} is a macro of a header the program includes")
endforeach()
expect_ids(NearStandardNames "1 Errno\te\n2 int32\ti\n#name 3 kNULL\n#name 4 File\n" "Errno = 1" "int32 = 2" "kNULL = 3"
           "File = 4")
foreach(name IN ITEMS NameGivenTwice:2 NotAName:2 NegativeId:2 PlusId:1 HexId:3)
  string(REPLACE ":" ";" name "${name}")
  expect_compiler_stop(${name})
endforeach()

file(REMOVE_RECURSE "${work}")
if(failures)
  string(JOIN "\n" report ${failures})
  message(FATAL_ERROR "${report}")
endif()
