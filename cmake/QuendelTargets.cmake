# Helpers that keep every library and test suite laid out the same way.
#
# Sources that include the X11 headers stay out of unity batches: Xlib defines macros (Status, Bool, None)
# that break Qt's and other headers read after it in the same batch.
function(quendel_keep_x11_sources_alone)
  foreach(source IN LISTS ARGN)
    file(STRINGS "${source}" x11 REGEX "^#include [<\"].*X11" LIMIT_COUNT 1)
    if(x11)
      set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# quendel_library(<name> FOLDERS <dir>... [PUBLIC_LIBS <lib>...] [PRIVATE_LIBS <lib>...])
#   One static library built from every .cpp under the given folders (relative to the calling CMakeLists.txt).
#   Sources are picked up by glob so that a new file needs no edit here.
function(quendel_library name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;PUBLIC_LIBS;PRIVATE_LIBS;EXCLUDE" ${ARGN})
  set(sources)
  foreach(folder IN LISTS ARG_FOLDERS)
    # Normalised first: a folder "." would otherwise give paths with "/./" that no EXCLUDE pattern expects.
    get_filename_component(dir "${CMAKE_CURRENT_SOURCE_DIR}/${folder}" ABSOLUTE)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    list(APPEND sources ${found})
  endforeach()
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT sources)
    return()  # nothing written yet: no target, and suites that need it are skipped
  endif()
  quendel_keep_x11_sources_alone(${sources})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/Sources")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# quendel_test_suite(<name> LABEL <label> FOLDERS <dir>... LIBS <lib>... [SHARDS <n>] [COST <seconds>]
#                    [ENVIRONMENT <k=v>...] [FIXTURES <f>...])
#   One GoogleTest executable from every .cpp under the folders. It runs as <n> CTest tests (default 1), each one
#   process running its share of the cases (GoogleTest's sharding): a process start costs more than most cases,
#   and running the cases of a suite together is how GoogleTest is meant to run. The shards are named
#   <name>/<index>, carry the label and require the given CTest fixtures (set up by tests that write shared
#   test data first). COST is what one shard takes, for CTest to start the long ones first. Each shard writes
#   its cases' results to test-reports/<name>-<index>.xml in the build folder, which scripts/test_report.py
#   prints case by case. In the sanitizer build a suite listed in QUENDEL_SANITIZED_SUITES (tests/CMakeLists.txt)
#   is also labelled "Sanitize".
function(quendel_test_suite name)
  cmake_parse_arguments(ARG "" "LABEL;SHARDS;COST" "FOLDERS;LIBS;ENVIRONMENT;FIXTURES" ${ARGN})
  set(sources)
  foreach(folder IN LISTS ARG_FOLDERS)
    get_filename_component(dir "${CMAKE_CURRENT_SOURCE_DIR}/${folder}" ABSOLUTE)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  foreach(lib IN LISTS ARG_LIBS)
    if(NOT TARGET ${lib} AND NOT lib MATCHES "::")
      return()
    endif()
  endforeach()
  quendel_keep_x11_sources_alone(${sources})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} TestSupport GTest::gtest GTest::gmock GTest::gtest_main)

  set(labels ${ARG_LABEL})
  if(QUENDEL_SANITIZE AND name IN_LIST QUENDEL_SANITIZED_SUITES)
    list(APPEND labels Sanitize)
    add_dependencies(SanitizedSuites ${name})
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 5)
  endif()
  # A shard has no time limit of its own beyond this: a case that hangs is found by its shard's limit.
  set(timeout 900)
  if(QUENDEL_SANITIZE)
    set(timeout 1800)
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    set(test "${name}/${index}")
    add_test(NAME ${test}
             COMMAND ${name} "--gtest_output=xml:${CMAKE_BINARY_DIR}/test-reports/${name}-${index}.xml")
    set_tests_properties(${test} PROPERTIES
      LABELS "${labels}" TIMEOUT ${timeout} COST ${ARG_COST} FIXTURES_REQUIRED "${ARG_FIXTURES}"
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index};${ARG_ENVIRONMENT}")
  endforeach()
endfunction()
