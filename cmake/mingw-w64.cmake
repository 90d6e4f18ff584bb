# Cross-compiles the 64-bit Windows build with Debian's mingw-w64 compilers.
# The posix thread model: the win32 one has no std::thread or std::mutex in
# GCC 12. Everything is linked statically, so that an executable needs no DLL
# beside it (the C++ run time and winpthreads included). Test programs run
# under Wine, in a prefix of the build's own (see wine-run.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTRANA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRANA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRANA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRANA_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTRANA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
