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

# quendel_files(<out> FOLDERS <dir>... PATTERNS <glob>... [EXCLUDE <regex>...])
#   Every file below the folders (relative to the calling CMakeLists.txt) that matches one of the patterns and
#   none of the EXCLUDE regular expressions. Globbed so that a new file needs no edit here.
function(quendel_files out)
  cmake_parse_arguments(ARG "" "" "FOLDERS;PATTERNS;EXCLUDE" ${ARGN})
  set(files)
  foreach(folder IN LISTS ARG_FOLDERS)
    # Normalised first: a folder "." would otherwise give paths with "/./" that no EXCLUDE pattern expects.
    get_filename_component(dir "${CMAKE_CURRENT_SOURCE_DIR}/${folder}" ABSOLUTE)
    list(TRANSFORM ARG_PATTERNS PREPEND "${dir}/" OUTPUT_VARIABLE globs)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${globs})
    list(APPEND files ${found})
  endforeach()
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "${pattern}")
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# quendel_library(<name> FOLDERS <dir>... [PUBLIC_LIBS <lib>...] [PRIVATE_LIBS <lib>...] [EXCLUDE <regex>...])
#   One static library built from every .cpp under the given folders, less what EXCLUDE matches.
#
#   Its headers are private unless <name>.public-headers beside the calling CMakeLists.txt names them (a path as
#   an include line writes it, "Folder/**" for every header of the library below Folder, or a pattern with "*";
#   scripts/public_headers.py --write makes the lists from the current includes and checks them). Links to the
#   public ones are laid out in <build>/include/<name>/ with the paths the include lines use: that folder is all
#   a consumer of the library sees, so including another library's private header fails to compile. The
#   library's own sources see all of its own headers, and only the public ones of the libraries it links,
#   through links to its folders in <build>/include-private/<name>/. The links are made at configure time and
#   point into the sources, so edits are seen at once; a new or removed header re-runs the configuration.
#   Tests and benchmarks test internals: they keep all of Sources/ on their include path.
#   A library whose folders lie outside Sources/ (textnorm) declares its include folders itself.
function(quendel_library name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;PUBLIC_LIBS;PRIVATE_LIBS;EXCLUDE" ${ARGN})
  quendel_files(sources FOLDERS ${ARG_FOLDERS} PATTERNS "*.cpp" "*.c" EXCLUDE ${ARG_EXCLUDE})
  if(NOT sources)
    return()  # nothing written yet: no target, and suites that need it are skipped
  endif()
  quendel_keep_x11_sources_alone(${sources})
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})

  set(root "${PROJECT_SOURCE_DIR}/Sources")
  quendel_files(headers FOLDERS ${ARG_FOLDERS} PATTERNS "*.hpp" "*.h" EXCLUDE ${ARG_EXCLUDE})
  foreach(header IN LISTS headers)
    cmake_path(IS_PREFIX root "${header}" below_root)
    if(NOT below_root)
      list(REMOVE_ITEM headers "${header}")
    endif()
  endforeach()
  if(NOT headers)
    return()
  endif()
  set(public_headers)
  set(list_file "${CMAKE_CURRENT_SOURCE_DIR}/${name}.public-headers")
  if(EXISTS "${list_file}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list_file}")
    file(STRINGS "${list_file}" entries REGEX "^[^#]")
    foreach(entry IN LISTS entries)
      string(STRIP "${entry}" entry)
      if(entry MATCHES "^(.*)/\\*\\*$")
        file(GLOB_RECURSE matched "${root}/${CMAKE_MATCH_1}/*")
      else()
        file(GLOB matched "${root}/${entry}")
      endif()
      # Only the library's own headers: a folder's glob may reach into a library beside it (ML and ML/Runtime).
      set(own ${matched})
      list(FILTER own INCLUDE REGEX "\\.(hpp|h)$")
      foreach(header IN LISTS own)
        if(NOT header IN_LIST headers)
          list(REMOVE_ITEM own "${header}")
        endif()
      endforeach()
      if(NOT own)
        message(WARNING "${list_file}: \"${entry}\" names no header of ${name} (scripts/public_headers.py --write)")
      endif()
      list(APPEND public_headers ${own})
    endforeach()
  endif()
  set(public_folder "${CMAKE_BINARY_DIR}/include/${name}")
  quendel_link_headers("${public_folder}" "${root}" ${public_headers})
  # The private folder links whole source folders, so that a header added to one is seen before the next
  # configuration; only a folder that holds another library's headers (ML holds ML/Runtime) is linked file by file.
  set(private_folder "${CMAKE_BINARY_DIR}/include-private/${name}")
  file(REMOVE_RECURSE "${private_folder}")
  foreach(folder IN LISTS ARG_FOLDERS)
    get_filename_component(dir "${CMAKE_CURRENT_SOURCE_DIR}/${folder}" ABSOLUTE)
    quendel_files(all FOLDERS ${folder} PATTERNS "*.hpp" "*.h")
    list(REMOVE_ITEM all ${headers})
    quendel_link_folder("${private_folder}" "${root}" "${dir}" ${all})
  endforeach()
  target_include_directories(${name} PRIVATE "${private_folder}" INTERFACE "${public_folder}")
endfunction()

# quendel_link_headers(<folder> <root> <header>...)
#   Makes <folder> hold a link to each header at its path below <root>, and nothing else: a header taken off a
#   list, moved or removed leaves no link behind.
function(quendel_link_headers folder root)
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  foreach(header IN LISTS ARGN)
    quendel_link_below("${folder}" "${root}" "${header}")
  endforeach()
endfunction()

# quendel_link_folder(<folder> <root> <dir> <left-out header>...)
#   Links <dir> into <folder> at its path below <root>: as one link when none of the left-out headers lies
#   below it, else each of its headers and subfolders apart.
function(quendel_link_folder folder root dir)
  set(left_out)
  foreach(header IN LISTS ARGN)
    cmake_path(IS_PREFIX dir "${header}" below)
    if(below)
      list(APPEND left_out "${header}")
    endif()
  endforeach()
  if(NOT left_out)
    quendel_link_below("${folder}" "${root}" "${dir}")
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true "${dir}/*")
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}")
      quendel_link_folder("${folder}" "${root}" "${child}" ${left_out})
    elseif(child MATCHES "\\.(hpp|h)$" AND NOT child IN_LIST left_out)
      quendel_link_below("${folder}" "${root}" "${child}")
    endif()
  endforeach()
endfunction()

# quendel_link_below(<folder> <root> <path>): a link to <path> at its place below <root>, within <folder>.
function(quendel_link_below folder root path)
  file(RELATIVE_PATH relative "${root}" "${path}")
  get_filename_component(parent "${folder}/${relative}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${path}" "${folder}/${relative}" SYMBOLIC)
endfunction()

# The suites' own code is mostly GoogleTest's macros and fixtures: at -O1 it compiles in two thirds of the time
# -O2 takes and the suites run as fast (at -O0 they ran up to three times slower). The code under test keeps the
# build's flags.
function(quendel_test_optimisation target)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT QUENDEL_SANITIZE)
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# quendel_test_suite(<name> LABEL <label> FOLDERS <dir>... LIBS <lib>... [SHARDS <n>] [COST <seconds>]
#                    [ENVIRONMENT <k=v>...] [FIXTURES <f>...])
#   One GoogleTest executable from every .cpp under the folders, entered through TestMain (an empty home of its
#   own for every test process). It runs as <n> CTest tests (default 1), each one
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
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} TestMain TestSupport GTest::gtest GTest::gmock)
  quendel_test_optimisation(${name})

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
