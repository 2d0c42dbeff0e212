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

# quendel_test_suite(<name> LABEL <label> FOLDERS <dir>... LIBS <lib>... [ENVIRONMENT <k=v>...] [FIXTURES <f>...])
#   One GoogleTest executable from every .cpp under the folders, each test registered with CTest under the label
#   and requiring the given CTest fixtures (set up by tests that write shared test data first). In the sanitizer
#   build the whole suite is one CTest test, also labelled "Sanitize" when the suite is listed in
#   QUENDEL_SANITIZED_SUITES (tests/CMakeLists.txt).
function(quendel_test_suite name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "FOLDERS;LIBS;ENVIRONMENT;FIXTURES" ${ARGN})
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
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(QUENDEL_SANITIZE)
    # Under the sanitizers a process takes about a second to start, so each suite runs as one test, in one
    # process, labelled "Sanitize" too when it is listed in QUENDEL_SANITIZED_SUITES.
    set(labels ${ARG_LABEL})
    if(name IN_LIST QUENDEL_SANITIZED_SUITES)
      list(APPEND labels Sanitize)
      add_dependencies(SanitizedSuites ${name})
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 1800 ENVIRONMENT "${ARG_ENVIRONMENT}"
                                            FIXTURES_REQUIRED "${ARG_FIXTURES}")
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}"
               FIXTURES_REQUIRED "${ARG_FIXTURES}")
endfunction()
