# cmake -DLIBRARY=... -DLISTER=nm|objdump -DCXXFILT=... -DWINDOWS=0|1 -DPLAIN=name;... -P CheckExports.cmake
# Fails unless the library exports exactly the PLAIN names and the payload
# cipher's four functions.
if(WINDOWS)
  execute_process(COMMAND ${LISTER} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  # The name pointer table: after its heading, one "\t[   0] Name" row per export.
  string(FIND "${listing}" "[Ordinal/Name Pointer] Table" at)
  set(names)
  if(at GREATER -1)
    string(SUBSTRING "${listing}" ${at} -1 table)
    string(REGEX MATCH "Table\n(\t\\[ *[0-9]+\\] [^\n]+\n)*" table "${table}")
    # No list element may keep a bracket: CMake lists treat them specially.
    string(REGEX REPLACE "\t\\[ *[0-9]+\\] " "" table "${table}")
    string(REPLACE "\n" ";" names "${table}")
    list(REMOVE_AT names 0)
    list(FILTER names EXCLUDE REGEX "^$")
  endif()
else()
  execute_process(COMMAND ${LISTER} -D --defined-only --format=posix ${LIBRARY}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  string(REGEX MATCHALL "(^|\n)[^ \n]+" names "${listing}")
  list(TRANSFORM names STRIP)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${LISTER} failed on ${LIBRARY}")
endif()

set(exported)
foreach(name IN LISTS names)
  execute_process(COMMAND ${CXXFILT} ${name} OUTPUT_VARIABLE plain OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND exported "${plain}")
endforeach()
list(SORT exported)

# The cipher's two overloads each, named without their parameter lists.
set(expected ${PLAIN})
list(SORT expected)
set(cipher)
foreach(entry IN LISTS exported)
  if(entry MATCHES "^tz6::(En|De)cryptData\\(")
    string(REGEX REPLACE "\\(.*" "" bare "${entry}")
    list(APPEND cipher ${bare})
  endif()
endforeach()
list(FILTER exported EXCLUDE REGEX "^tz6::(En|De)cryptData\\(")
list(SORT cipher)
set(expected_cipher tz6::DecryptData tz6::DecryptData tz6::EncryptData tz6::EncryptData)

if(NOT exported STREQUAL expected OR NOT cipher STREQUAL expected_cipher)
  message(FATAL_ERROR "${LIBRARY} exports\n  ${exported};${cipher}\nexpected\n  ${expected};${expected_cipher}")
endif()
message(STATUS "${LIBRARY}: exactly the expected exports")
