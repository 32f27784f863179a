# Installs the build into a fresh prefix and checks the desktop integration:
# the program, its .desktop entry, the hicolor icons it names and its resource
# folder, with the cores of backend/resources in it. A second install takes
# the real core from the folder REAL_CORE lies in and checks that the copy in
# the installed tree runs.
# The installed program holds no path of the build machine (strings finds
# neither the source tree nor the build folder in it), while the build
# folder's own program, in a build that lets it fall back to the source
# tree's core (SOURCE_TREE_CORE), does.
#   cmake -D BUILD_DIR=<build> -D PREFIX=<empty folder> -D RESOURCES=<backend/resources>
#         -D SOURCE_DIR=<backend> [-D SOURCE_TREE_CORE=ON] [-D REAL_CORE=<mihomo>] -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()

set(expected
  bin/veyra
  lib/veyra
  share/applications/com.veyra.desktop.desktop
  share/icons/hicolor/16x16/apps/com.veyra.desktop.png
  share/icons/hicolor/22x22/apps/com.veyra.desktop.png
  share/icons/hicolor/24x24/apps/com.veyra.desktop.png
  share/icons/hicolor/32x32/apps/com.veyra.desktop.png
  share/icons/hicolor/48x48/apps/com.veyra.desktop.png
  share/icons/hicolor/64x64/apps/com.veyra.desktop.png
  share/icons/hicolor/128x128/apps/com.veyra.desktop.png
  share/icons/hicolor/256x256/apps/com.veyra.desktop.png)
foreach(core IN ITEMS mihomo mihomo-linux-amd64-compatible)
  if(EXISTS "${RESOURCES}/${core}")
    list(APPEND expected lib/veyra/${core})
  endif()
endforeach()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Each picture is drawn at the size its folder names (the PNG header's width and height).
foreach(side IN ITEMS 16 22 24 32 48 64 128 256)
  file(READ "${PREFIX}/share/icons/hicolor/${side}x${side}/apps/com.veyra.desktop.png" header OFFSET 16 LIMIT 8 HEX)
  math(EXPR hex_side "${side}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex_side}" 2 -1 hex_side)
  string(LENGTH "${hex_side}" digits)
  math(EXPR padding "8 - ${digits}")
  string(REPEAT "0" ${padding} zeros)
  if(NOT header STREQUAL "${zeros}${hex_side}${zeros}${hex_side}")
    message(FATAL_ERROR "the ${side}x${side} icon is not ${side} pixels square (header ${header})")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${PREFIX}/lib/veyra")
  message(FATAL_ERROR "the resource folder lib/veyra is not a folder")
endif()
if(EXISTS "${PREFIX}/bin/veyra-automation")
  message(FATAL_ERROR "the test build must not be installed")
endif()

find_program(STRINGS strings)
if(NOT STRINGS)
  message(FATAL_ERROR "strings (binutils) is missing")
endif()
function(program_strings program variable)
  execute_process(COMMAND "${STRINGS}" -a "${program}" RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strings ${program} failed: ${errors}")
  endif()
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()
get_filename_component(project_root "${SOURCE_DIR}/.." ABSOLUTE)
program_strings("${PREFIX}/bin/veyra" installed_text)
foreach(path IN ITEMS "${BUILD_DIR}" "${SOURCE_DIR}" "${project_root}")
  string(FIND "${installed_text}" "${path}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "the installed program holds a path of the build machine: ${path}")
  endif()
endforeach()
if(SOURCE_TREE_CORE)
  program_strings("${BUILD_DIR}/veyra" build_text)
  string(FIND "${build_text}" "${SOURCE_DIR}/resources" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the build folder's program does not know the source tree's core (${SOURCE_DIR}/resources)")
  endif()
endif()

file(READ "${PREFIX}/share/applications/com.veyra.desktop.desktop" entry)
foreach(line "Type=Application" "Name=Veyra" "Exec=veyra" "Icon=com.veyra.desktop")
  string(FIND "${entry}" "\n${line}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the .desktop entry lacks the line ${line}")
  endif()
endforeach()
# The entry as desktops read it: desktop-file-validate (desktop-file-utils)
# knows the keys and the Desktop Entry version the file claims.
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(NOT DESKTOP_FILE_VALIDATE)
  message(FATAL_ERROR "desktop-file-validate (desktop-file-utils) is missing")
endif()
execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${PREFIX}/share/applications/com.veyra.desktop.desktop"
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT status EQUAL 0 OR NOT report STREQUAL "")
  message(FATAL_ERROR "the installed .desktop entry does not validate: ${report}")
endif()
file(REMOVE_RECURSE "${PREFIX}")

if(NOT REAL_CORE AND "$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "the real mihomo core is missing under CI")
endif()
if(REAL_CORE)
  get_filename_component(core_folder "${REAL_CORE}" DIRECTORY)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DCMAKE_INSTALL_PREFIX=${PREFIX} -DVEYRA_CORE_RESOURCES=${core_folder}
                          -P "${BUILD_DIR}/cmake_install.cmake"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the install with the real core failed: ${errors}")
  endif()
  execute_process(COMMAND "${PREFIX}/lib/veyra/mihomo" -v RESULT_VARIABLE status OUTPUT_VARIABLE version
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT version MATCHES "^Mihomo Meta v")
    message(FATAL_ERROR "the installed core does not run: ${status} ${version} ${errors}")
  endif()
  file(REMOVE_RECURSE "${PREFIX}")
endif()
