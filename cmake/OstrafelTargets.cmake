# Helpers shared by every CMakeLists of the tree.

add_library(ostrafel_warnings INTERFACE)
target_compile_options(ostrafel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2 -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(ostrafel_warnings INTERFACE -Wno-gnu-zero-variadic-macro-arguments)
endif()

if(OSTRAFEL_SANITIZE)
  # vptr checks misfire on WebKit's own objects torn down inside its library.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

# ostrafel_library(name DIR dir [RECURSE] [EXCLUDE regex] LIBS ...)
# A static library made of every .cpp file in a folder, so that adding a file
# needs no edit of a CMakeLists.
function(ostrafel_library name)
  cmake_parse_arguments(ARG "RECURSE" "DIR;EXCLUDE" "LIBS;PUBLIC_INCLUDE" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  endif()
  if(ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${ARG_PUBLIC_INCLUDE})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ostrafel_warnings)
endfunction()

# ostrafel_test_suite(name DIR dir LIBS ... [LABELS ...])
# One GoogleTest executable made of every .cpp in a folder; each test case is
# registered with CTest when the suite runs (not at build time), so suites that
# need the test servers can be built without them.
#
# The folder's files are compiled as one unit (each included by its path, so
# that a message still names its own file and line): the library headers,
# GoogleTest's and the coroutine templates they share are then parsed and
# instantiated once per suite instead of once per file, about half the
# compiler time of a suite. Types of the files' anonymous namespaces then sit
# in included files, which -Wsubobject-linkage would name in every test.
function(ostrafel_test_suite name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main ostrafel_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${ARG_DIR})
  target_compile_definitions(${name} PRIVATE OSTRAFEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
