# Cross build for 64-bit Windows with mingw-w64 (posix threads), linked statically so the
# executables run on a bare Windows or under wine without the compiler's runtime DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LQ_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LQ_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Test executables cannot run on the build machine; they are listed when ctest runs
# (under an emulator, if one is given) instead of right after linking.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# nlohmann/json is header-only and target-neutral, but the host's /usr/include must not
# join the cross include path: expose just that one directory through a symlink.
if(CMAKE_BINARY_DIR AND EXISTS /usr/include/nlohmann)
  set(_lq_cross_include ${CMAKE_BINARY_DIR}/cross-include)
  if(NOT EXISTS ${_lq_cross_include}/nlohmann)
    file(MAKE_DIRECTORY ${_lq_cross_include})
    file(CREATE_LINK /usr/include/nlohmann ${_lq_cross_include}/nlohmann SYMBOLIC)
  endif()
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${_lq_cross_include})
endif()

# GoogleTest's own build names its alias targets GTest::gtest and GTest::gtest_main,
# which the top-level build defines itself for the cross build. Give GoogleTest's
# aliases another namespace (its cache entry must not override our plain variable).
set(CMAKE_POLICY_DEFAULT_CMP0126 NEW)
set(cmake_package_name LqCrossGTest)
