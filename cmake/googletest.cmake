# GoogleTest from the build machine's packages only: on Debian the prebuilt library for
# native builds and the source tree that the googletest package installs for the
# MinGW-w64 cross build; on Windows MSYS2's library for its own compiler.
if(CMAKE_CROSSCOMPILING OR QUILLET_GTEST_FROM_SOURCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  add_library(quillet_gtest_main INTERFACE)
  target_link_libraries(quillet_gtest_main INTERFACE gtest gtest_main)
elseif(MINGW)
  # By name, so that the -static link picks MSYS2's libgtest.a over its DLL: the
  # tests stay one .exe, as the cross build's are.
  add_library(quillet_gtest_main INTERFACE)
  target_link_libraries(quillet_gtest_main INTERFACE gtest_main gtest)
else()
  find_package(GTest REQUIRED)
  add_library(quillet_gtest_main INTERFACE)
  target_link_libraries(quillet_gtest_main INTERFACE GTest::gtest GTest::gtest_main)
endif()
