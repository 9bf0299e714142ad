# cmake -DLIBRARY=<file> -DLISTER=<nm or objdump> -DCXXFILT=<c++filt> -DWINDOWS=<bool>
#       -DEXPECTED=<name,name,...> -P CheckExports.cmake
# Fails unless the library exports exactly the EXPECTED names: C names as they
# are, C++ names demangled without their parameter lists (one entry per overload).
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
  string(REGEX REPLACE "\\(.*" "" plain "${plain}")
  list(APPEND exported "${plain}")
endforeach()
list(SORT exported)
string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT expected)

if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} exports\n  ${exported}\nexpected\n  ${expected}")
endif()
list(LENGTH expected count)
message(STATUS "${LIBRARY}: exactly the ${count} expected exports")
