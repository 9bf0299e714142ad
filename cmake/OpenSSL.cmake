# tz6_libcrypto: OpenSSL 3's libcrypto, linked statically on both platforms.
# A host process (Node, Electron) carries its own OpenSSL or BoringSSL; a
# dynamically linked libcrypto would silently bind to the host's copy.
if(CMAKE_CROSSCOMPILING)
  # Cross-built from Debian's own openssl sources, shared by every mingw build folder.
  set(TZ6_OPENSSL_MINGW_DIR ${PROJECT_SOURCE_DIR}/build/openssl-mingw CACHE PATH
      "Prefix of libcrypto cross-built for mingw (lib/, include/)")
  if(NOT EXISTS ${TZ6_OPENSSL_MINGW_DIR}/lib/libcrypto.a)
    message(STATUS "OpenSSL for mingw missing; building it in ${TZ6_OPENSSL_MINGW_DIR}")
    execute_process(
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-openssl-mingw.sh ${TZ6_OPENSSL_MINGW_DIR}
      RESULT_VARIABLE tz6_openssl_rc)
    if(NOT tz6_openssl_rc EQUAL 0)
      message(FATAL_ERROR "scripts/build-openssl-mingw.sh failed (${tz6_openssl_rc})")
    endif()
  endif()
  set(TZ6_LIBCRYPTO_A ${TZ6_OPENSSL_MINGW_DIR}/lib/libcrypto.a)
  set(TZ6_OPENSSL_INCLUDE_DIR ${TZ6_OPENSSL_MINGW_DIR}/include)
  # What libcrypto itself calls: sockets, the certificate store, the system RNG.
  set(TZ6_LIBCRYPTO_DEPS ws2_32 crypt32 bcrypt advapi32 user32)
else()
  # Debian's libssl-dev ships libcrypto.a beside the shared one.
  find_path(TZ6_OPENSSL_INCLUDE_DIR openssl/evp.h REQUIRED)
  find_library(TZ6_LIBCRYPTO_A NAMES libcrypto.a REQUIRED)
  find_package(Threads REQUIRED)
  set(TZ6_LIBCRYPTO_DEPS Threads::Threads ${CMAKE_DL_LIBS})
endif()

add_library(tz6_libcrypto STATIC IMPORTED GLOBAL)
set_target_properties(tz6_libcrypto PROPERTIES
  IMPORTED_LOCATION ${TZ6_LIBCRYPTO_A}
  INTERFACE_INCLUDE_DIRECTORIES ${TZ6_OPENSSL_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES "${TZ6_LIBCRYPTO_DEPS}")

# tz6_hide_static_libcrypto(<shared library target>): links tz6_libcrypto so
# that none of its symbols leave the library, and keeps the library loaded
# until OpenSSL's exit handlers (registered inside it) have run.
function(tz6_hide_static_libcrypto target)
  target_link_libraries(${target} PRIVATE tz6_libcrypto)
  # Only libcrypto's symbols: other static parts (the pipe client) may export.
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,libcrypto.a)
  if(NOT WIN32)
    # On Windows OpenSSL pins its own module at init instead.
    target_link_options(${target} PRIVATE -Wl,-z,nodelete)
  endif()
endfunction()
