# The installation's first step, run by `cmake --install` before any file is placed: every folder on the way
# from the prefix (itself included) to a destination that does not exist yet is one this installation creates,
# and joins the install manifest. A folder an earlier installation from this build folder created (its manifest
# lists it) stays listed when installing again over it (the last step reads the same list for the desktop's
# caches). Uninstalling removes listed folders once they are empty.

cmake_policy(VERSION 3.22)  # install scripts run without the project's policies: IN_LIST, while(TRUE)

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(QUENDEL_EARLIER_MANIFEST)
if(EXISTS "${QUENDEL_PREVIOUS_MANIFEST}")
  file(STRINGS "${QUENDEL_PREVIOUS_MANIFEST}" QUENDEL_EARLIER_MANIFEST)
endif()
set(created)
foreach(destination IN LISTS QUENDEL_DESTINATION_FOLDERS)
  set(folder "${root}/${destination}")
  while(TRUE)
    if(NOT EXISTS "${folder}" OR "${folder}" IN_LIST QUENDEL_EARLIER_MANIFEST)
      list(APPEND created "${folder}")
    endif()
    if(folder STREQUAL root OR folder STREQUAL "/" OR folder STREQUAL "")
      break()
    endif()
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES created)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${created})
