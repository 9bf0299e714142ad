# cmake -DLIBRARY=<file> -DTOOL=<nm or objdump> -DWINDOWS=<bool> -P CheckExports.cmake
# Fails unless the library exports exactly Krysel's six functions.
set(expected
  generateRandomBytes
  vidizizoreri_aead_decrypt
  vidizizoreri_aead_encrypt
  vidizizoreri_aead_file_decrypt
  vidizizoreri_aead_file_encrypt
  vidizizoreri_md_generate)

if(WINDOWS)
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  # The export directory's name table: lines such as "[   0] +base[   1] 0000 name".
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[^\n]*\n)*)" table "${out}")
  string(REGEX MATCHALL "[^ \t\n]+\n" names "${CMAKE_MATCH_1}")
  list(TRANSFORM names STRIP)
else()
  execute_process(COMMAND ${TOOL} -D --defined-only --format=posix ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  string(REGEX MATCHALL "(^|\n)[^ \n]+ [A-Za-z]" names "${out}")
  list(TRANSFORM names REPLACE "^\n?([^ ]+) .*" "\\1")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
endif()
list(SORT names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${names}\nexpected:\n  ${expected}")
endif()
message(STATUS "exports: ${names}")
