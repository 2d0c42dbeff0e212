# The installation's last steps, run by `cmake --install` once the files are in place: the desktop entry, the
# link in bin/, and the signature over the application folder. What they write joins the install manifest,
# the application folder's directories too, so that uninstalling removes them once they are empty.

cmake_policy(VERSION 3.22)  # install scripts run without the project's policies: IN_LIST, while(TRUE)

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(program "${CMAKE_INSTALL_PREFIX}/${QUENDEL_APPLICATION_FOLDER}/bin/quendel")
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  message(FATAL_ERROR "The installation prefix must be an absolute path: ${CMAKE_INSTALL_PREFIX}")
endif()
if(program MATCHES "[\n\r]")
  message(FATAL_ERROR "A desktop entry cannot name a program whose path holds a line break: ${program}")
endif()

# Exec is a command line: a path with a blank or a character the desktop's launcher reads as syntax goes in
# double quotes, with ", `, $ and \ escaped; then the value itself escapes \ once more, and % always.
set(exec "${program}")
if(exec MATCHES "[^-A-Za-z0-9_/.+,=@:]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")

set(QUENDEL_EXEC "${exec}")
set(entry "${root}/${QUENDEL_DESKTOP_FOLDER}/${QUENDEL_DESKTOP_ID}.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${QUENDEL_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")

set(link "${root}/${QUENDEL_LINK_FOLDER}/quendel")
file(RELATIVE_PATH target "${CMAKE_INSTALL_PREFIX}/${QUENDEL_LINK_FOLDER}" "${program}")
message(STATUS "Installing: ${link} -> ${target}")
file(MAKE_DIRECTORY "${root}/${QUENDEL_LINK_FOLDER}")
file(REMOVE "${link}")
file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")

set(folder "${root}/${QUENDEL_APPLICATION_FOLDER}")
message(STATUS "Signing: ${folder}")
execute_process(COMMAND "${QUENDEL_SIGN_TOOL}" "${folder}" "${QUENDEL_SIGNING_KEY}" RESULT_VARIABLE signed)
if(NOT signed EQUAL 0)
  message(FATAL_ERROR "The application folder ${folder} could not be signed")
endif()
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${folder}/quendel.sig")
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${folder}/*")
foreach(item IN LISTS folders)
  if(IS_DIRECTORY "${item}" AND NOT IS_SYMLINK "${item}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${item}")
  endif()
endforeach()
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${folder}")

# The desktop's caches of entries and icons, refreshed by the desktop's own tools when they are present (not
# for a staged installation under DESTDIR). A cache that only exists because of this refresh joins the
# manifest, and stays in it over later installations: uninstalling takes it away again, leaving the folder as
# the desktop's tools had left it.
macro(quendel_refresh_cache tool folder cache)
  find_program(quendel_tool "${tool}")
  if(quendel_tool)
    set(quendel_cache_existed FALSE)
    if(EXISTS "${folder}/${cache}")
      set(quendel_cache_existed TRUE)
    endif()
    execute_process(COMMAND "${quendel_tool}" ${ARGN} "${folder}" RESULT_VARIABLE quendel_ignored)
    set(quendel_cache_file "${folder}/${cache}")
    if(EXISTS "${quendel_cache_file}" AND
       (NOT quendel_cache_existed OR "${quendel_cache_file}" IN_LIST QUENDEL_EARLIER_MANIFEST))
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${folder}/${cache}")
    endif()
  endif()
  unset(quendel_tool CACHE)
endmacro()
if("$ENV{DESTDIR}" STREQUAL "")
  quendel_refresh_cache(update-desktop-database "${root}/${QUENDEL_DESKTOP_FOLDER}" mimeinfo.cache -q)
  quendel_refresh_cache(gtk-update-icon-cache "${root}/${QUENDEL_ICON_THEME_FOLDER}" icon-theme.cache -q -t -f)
endif()
