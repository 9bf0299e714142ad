# Cross build for 64-bit Windows with mingw-w64 (posix threads: std::mutex
# and std::thread need them). Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TZ6_MINGW_TRIPLE x86_64-w64-mingw32)
# The plain names may be the win32-thread variant, which lacks std::mutex.
set(CMAKE_C_COMPILER ${TZ6_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TZ6_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TZ6_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${TZ6_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${TZ6_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every DLL and EXE carries its runtime, so it needs only Windows' own DLLs.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endforeach()

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
