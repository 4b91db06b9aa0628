# Warnings and sanitizers apply to our own targets only; third-party headers come in as SYSTEM.
add_library(tessivane_options INTERFACE)
# Asio coroutine frames use their own operator new/delete pair, which g++ 12 misreads at -O2.
target_compile_options(tessivane_options INTERFACE -Wall -Wextra -Wpedantic -Wno-mismatched-new-delete)
if(TESSIVANE_WERROR)
  target_compile_options(tessivane_options INTERFACE -Werror)
endif()
if(TESSIVANE_SANITIZE)
  # The sanitizers' instrumentation makes g++ 12 report uninitialised reads inside Beast and
  # <regex> that are not there.
  target_compile_options(tessivane_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined -Wno-maybe-uninitialized)
  target_link_options(tessivane_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(tessivane_options SYSTEM INTERFACE ${Boost_INCLUDE_DIRS})
target_include_directories(tessivane_options INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(tessivane_options INTERFACE Threads::Threads nlohmann_json::nlohmann_json)

# tessivane_library(NAME DIR [DEPS ...]): one static library per layer, made of every .cpp in DIR
# (and DIR/linux), so that adding a source file never needs an edit here.
# EXTRA_DIRS adds the .cpp files of further folders to the same library.
function(tessivane_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_DIRS" ${ARGN})
  set(patterns ${dir}/*.cpp ${dir}/linux/*.cpp)
  foreach(extra ${ARG_EXTRA_DIRS})
    list(APPEND patterns ${extra}/*.cpp ${extra}/linux/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC tessivane_options ${ARG_DEPS})
endfunction()

# tessivane_test(NAME DIR [DEPS ...]): one GoogleTest program per module folder of tests/unit.
function(tessivane_test name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    message(STATUS "${name}: no test sources yet")
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE tessivane_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TESSIVANE_BUILD_DIR="${CMAKE_BINARY_DIR}"
                             TESSIVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
