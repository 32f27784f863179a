# Installs the build into a fresh prefix and checks the desktop integration:
# the program, its .desktop entry and the hicolor icons it names.
#   cmake -D BUILD_DIR=<build> -D PREFIX=<empty folder> -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()

set(expected
  bin/veyra
  share/applications/com.veyra.desktop.desktop
  share/icons/hicolor/32x32/apps/com.veyra.desktop.png
  share/icons/hicolor/128x128/apps/com.veyra.desktop.png
  share/icons/hicolor/256x256/apps/com.veyra.desktop.png)
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(EXISTS "${PREFIX}/bin/veyra-automation")
  message(FATAL_ERROR "the test build must not be installed")
endif()

file(READ "${PREFIX}/share/applications/com.veyra.desktop.desktop" entry)
foreach(line "Type=Application" "Name=Veyra" "Exec=veyra" "Icon=com.veyra.desktop")
  string(FIND "${entry}" "\n${line}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the .desktop entry lacks the line ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
