# Shared compile settings and helpers for every library, program and test.

add_compile_options(-Wall -Wextra -Wpedantic -Werror -fno-strict-aliasing)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-missing-field-initializers)
  # GCC 12 at -O3 reports std::string's operator+ and insert as overlapping
  # copies (a false positive in the library's inlined code).
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-restrict)
  endif()
endif()

if(QZX_SANITIZE)
  add_compile_options(-fsanitize=${QZX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QZX_SANITIZE})
endif()

if(QZX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QZX_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# qzx_library(NAME [SHARED] SOURCES... [LIBS ...]) - a library (static unless
# SHARED) whose headers are included as "<folder>/<file>.h" from the
# repository root.
function(qzx_library name)
  cmake_parse_arguments(A "SHARED" "" "SOURCES;LIBS" ${ARGN})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  else()
    add_library(${name} STATIC ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# qzx_warm_path(NAME) - NAME's code is run by a warm load of a cache, which a
# fresh process pays for by the page: each of its functions gets a section of
# its own, and every program or shared library linking it lays the functions
# a recorded warm load ran (cmake/warmload.order, written by
# scripts/warm-order.sh) side by side, so that they fill a few pages instead
# of lying one to a page among the rest. gold reads the order; GCC only,
# sanitized and fuzzing builds keep the default layout.
set(QZX_WARM_ORDER ${PROJECT_SOURCE_DIR}/cmake/warmload.order)
function(qzx_warm_path name)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT QZX_SANITIZE AND NOT QZX_FUZZ)
    target_compile_options(${name} PRIVATE -ffunction-sections)
    target_link_options(${name} PUBLIC -fuse-ld=gold
                        LINKER:--section-ordering-file=${QZX_WARM_ORDER})
  endif()
endfunction()

# qzx_test(NAME SOURCES... [LIBS ...] [LABELS ...]) - a GoogleTest program whose
# tests are discovered when ctest runs. Every test process gets its own
# temporary platform root (see platform/testing).
function(qzx_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} qzx_testmain GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS unit TIMEOUT 300)
  # PROPERTIES cannot carry a list value, so further labels are set by a
  # script that ctest runs after discovery.
  if(A_LABELS)
    set(labels unit ${A_LABELS})
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${script}" "if(${name}_TESTS)\n"
         "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()

# qzx_fuzzer(NAME SOURCES... LIBS ...) - a libFuzzer target (only with QZX_FUZZ).
function(qzx_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
endfunction()

# qzx_sources(VAR DIR) - the .cpp files of DIR and its subfolders, less the tests.
function(qzx_sources var dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER found EXCLUDE REGEX "/(tests|testing|fuzz)/")
  set(${var} ${found} PARENT_SCOPE)
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/Resources.cmake)
