# The Windows build: the program's own logic and the Windows platform layer,
# cross-compiled with mingw-w64 (cmake/mingw-w64-x86_64.cmake) and tested
# under Wine. The window (a WebView2 shell) cannot be built with Debian's
# mingw-w64, which has no WebView2 SDK, so there is no program file with a
# window yet; the resources it will carry are compiled and checked all the
# same.

if(NOT MINGW)
  message(FATAL_ERROR "The Windows build is made with mingw-w64: configure with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake")
endif()

find_package(Threads REQUIRED)

# Header-only libraries come from the build machine's Debian packages; only
# their own folders are put on the include path, never the machine's
# /usr/include, whose C library headers are not Windows'.
set(VEYRA_HOST_HEADERS ${CMAKE_CURRENT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VEYRA_HOST_HEADERS})
foreach(header IN ITEMS nlohmann httplib.h)
  if(NOT EXISTS /usr/include/${header})
    message(FATAL_ERROR "/usr/include/${header} is missing (scripts/setup.sh installs it)")
  endif()
  file(CREATE_LINK /usr/include/${header} ${VEYRA_HOST_HEADERS}/${header} SYMBOLIC)
endforeach()
add_library(veyra_json INTERFACE)
target_include_directories(veyra_json SYSTEM INTERFACE ${VEYRA_HOST_HEADERS})

# GCC 12 compiles std::type_info::operator== inline in C++23 and also ships it
# in the static libstdc++ (GCC bug 110572, mended in GCC 13): a program that
# compares type_info (nlohmann/json, GoogleTest) and pulls in libstdc++'s
# tinfo.o links both copies, which are the same code. Only those programs let
# the linker keep either, so that a real duplicate symbol anywhere else still
# fails the link.
function(veyra_allow_type_info_twice target)
  target_link_options(${target} PRIVATE -Wl,--allow-multiple-definition)
endfunction()

# Windows 10 and later.
set(VEYRA_WINDOWS_DEFINITIONS _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# The logic, whole. The transports behind its seams (HTTP, charsets,
# upper-casing) are the platform layer's: WinHTTP and the code pages.
file(GLOB VEYRA_LIB_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/lib/*.cpp)
add_library(veyra_lib STATIC ${VEYRA_LIB_SOURCES})
target_include_directories(veyra_lib PUBLIC ${PROJECT_SOURCE_DIR}/src/lib ${PROJECT_BINARY_DIR}/generated)
target_compile_definitions(veyra_lib PUBLIC ${VEYRA_WINDOWS_DEFINITIONS})
target_compile_options(veyra_lib PRIVATE ${VEYRA_WARNINGS})
target_link_libraries(veyra_lib PUBLIC veyra_json Threads::Threads)
# One object per source even in a unity build: a test program takes from this
# library only the objects it needs (not the start-up, which needs the shell's
# embedded files), and the build stays the one that compiles each source of
# the logic alone.
set_target_properties(veyra_lib PROPERTIES UNITY_BUILD OFF)

file(GLOB VEYRA_PLATFORM_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/windows/*.cpp)
add_library(veyra_platform STATIC ${VEYRA_PLATFORM_SOURCES})
# WinINet's and WinHTTP's headers cannot meet in one source.
set_target_properties(veyra_platform PROPERTIES UNITY_BUILD OFF)
target_include_directories(veyra_platform PUBLIC ${PROJECT_SOURCE_DIR}/src/platform)
target_compile_options(veyra_platform PRIVATE ${VEYRA_WARNINGS})
target_link_libraries(veyra_platform PUBLIC veyra_lib shell32 ole32 bcrypt ws2_32 wininet winhttp advapi32 crypt32)
target_link_libraries(veyra_lib INTERFACE veyra_platform)

# The program file's resources (version, icon group, manifest), compiled
# with windres; the program file links this object.
enable_language(RC)
set(VEYRA_ICON_FILE ${PROJECT_SOURCE_DIR}/icons/icon.ico)
set(VEYRA_MANIFEST_FILE ${PROJECT_SOURCE_DIR}/src/platform/windows/resources/veyra.manifest)
configure_file(${PROJECT_SOURCE_DIR}/src/platform/windows/resources/veyra.rc.in ${PROJECT_BINARY_DIR}/generated/veyra.rc @ONLY)
add_library(veyra_windows_resources OBJECT ${PROJECT_BINARY_DIR}/generated/veyra.rc)
set_source_files_properties(${PROJECT_BINARY_DIR}/generated/veyra.rc PROPERTIES
                            OBJECT_DEPENDS "${VEYRA_ICON_FILE};${VEYRA_MANIFEST_FILE}")

if(NOT VEYRA_BUILD_TESTS)
  return()
endif()

enable_testing()

# GoogleTest built for the target from Debian's source package.
set(VEYRA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian package googletest)")
if(NOT EXISTS ${VEYRA_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "${VEYRA_GOOGLETEST_SOURCE} is missing (scripts/setup.sh installs the googletest package)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VEYRA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# A test sees the build machine's files through Wine's drive Z:.
function(veyra_wine_path variable path)
  set(${variable} "Z:${path}" PARENT_SCOPE)
endfunction()

# The real Windows core, looked for at VEYRA_REAL_WINDOWS_CORE_SOURCE and copied
# into the build folder, executable; without one its tests skip (fail under CI=true).
set(VEYRA_REAL_WINDOWS_CORE_SOURCE "${PROJECT_SOURCE_DIR}/../../shared/cores/windows-amd64/mihomo.exe"
    CACHE FILEPATH "The real mihomo core used by the Windows tests (Windows x86-64 build)")
set(VEYRA_REAL_CORE_COPY ${CMAKE_BINARY_DIR}/real-core/mihomo.exe)
if(EXISTS ${VEYRA_REAL_WINDOWS_CORE_SOURCE})
  add_custom_command(
    OUTPUT ${VEYRA_REAL_CORE_COPY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/real-core
    COMMAND ${CMAKE_COMMAND} -E copy ${VEYRA_REAL_WINDOWS_CORE_SOURCE} ${VEYRA_REAL_CORE_COPY}
    COMMAND chmod 0755 ${VEYRA_REAL_CORE_COPY}
    DEPENDS ${VEYRA_REAL_WINDOWS_CORE_SOURCE}
    COMMENT "Copying the real Windows mihomo core for the tests")
  add_custom_target(real_core DEPENDS ${VEYRA_REAL_CORE_COPY})
  veyra_wine_path(VEYRA_REAL_CORE_PATH ${VEYRA_REAL_CORE_COPY})
else()
  message(STATUS "The real Windows mihomo core is not at ${VEYRA_REAL_WINDOWS_CORE_SOURCE}: its tests will be skipped (failed under CI=true)")
  add_custom_target(real_core)
  set(VEYRA_REAL_CORE_PATH "")
endif()

# A child for the process tests: echoes its arguments, writes to both
# streams, exits with a chosen code, or sleeps.
add_executable(veyra_windows_test_child ${PROJECT_SOURCE_DIR}/tests/platform/windows/programs/test_child.cpp)
target_compile_options(veyra_windows_test_child PRIVATE ${VEYRA_WARNINGS})
target_compile_definitions(veyra_windows_test_child PRIVATE ${VEYRA_WINDOWS_DEFINITIONS})

# Starts a child the way the core is started and ends without stopping it.
add_executable(veyra_windows_job_parent ${PROJECT_SOURCE_DIR}/tests/platform/windows/programs/job_parent.cpp)
target_compile_options(veyra_windows_job_parent PRIVATE ${VEYRA_WARNINGS})
target_link_libraries(veyra_windows_job_parent PRIVATE veyra_platform veyra_lib)
set_target_properties(veyra_windows_job_parent PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Names and runs the core a program of this platform would run, with a
# stand-in source tree in the build folder (never the real one, where a
# developer's core may lie) or, as shipped, with none.
add_executable(veyra_windows_core_probe ${PROJECT_SOURCE_DIR}/tests/platform/windows/programs/core_probe.cpp)
target_compile_options(veyra_windows_core_probe PRIVATE ${VEYRA_WARNINGS})
target_compile_definitions(veyra_windows_core_probe PRIVATE VEYRA_PROBE_BUILD_FOLDER="Z:${CMAKE_BINARY_DIR}"
                           VEYRA_PROBE_RESOURCES="Z:${CMAKE_BINARY_DIR}/probe-source-tree/resources")
target_link_libraries(veyra_windows_core_probe PRIVATE veyra_platform veyra_lib)
veyra_allow_type_info_twice(veyra_windows_core_probe)
set_target_properties(veyra_windows_core_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# A program of the graphical subsystem that carries those resources, for the
# resource test to read back.
add_executable(veyra_windows_resource_carrier WIN32 ${PROJECT_SOURCE_DIR}/tests/platform/windows/programs/resource_carrier.cpp
               $<TARGET_OBJECTS:veyra_windows_resources>)
set_target_properties(veyra_windows_resource_carrier PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The Windows layer's own tests and the logic's tests that run against it.
# The tests that write the current user's registry have a program of their
# own, run one at a time.
function(veyra_windows_test_program name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/lib ${PROJECT_SOURCE_DIR}/tests/support
                             ${PROJECT_SOURCE_DIR}/tests/platform/windows ${PROJECT_SOURCE_DIR}/tests/support/real_core)
  target_compile_options(${name} PRIVATE ${VEYRA_WARNINGS})
  veyra_wine_path(child ${CMAKE_BINARY_DIR}/veyra_windows_test_child.exe)
  veyra_wine_path(parent ${CMAKE_BINARY_DIR}/veyra_windows_job_parent.exe)
  veyra_wine_path(carrier ${CMAKE_BINARY_DIR}/veyra_windows_resource_carrier.exe)
  veyra_wine_path(icons ${PROJECT_SOURCE_DIR}/icons)
  veyra_wine_path(probe ${CMAKE_BINARY_DIR}/veyra_windows_core_probe.exe)
  veyra_wine_path(probe_resources ${CMAKE_BINARY_DIR}/probe-source-tree/resources)
  target_compile_definitions(${name} PRIVATE VEYRA_REAL_CORE="${VEYRA_REAL_CORE_PATH}" VEYRA_TEST_CHILD="${child}"
                             VEYRA_JOB_PARENT="${parent}" VEYRA_RESOURCE_CARRIER="${carrier}" VEYRA_ICONS_DIR="${icons}"
                             VEYRA_CORE_PROBE="${probe}" VEYRA_CORE_PROBE_RESOURCES="${probe_resources}")
  target_link_libraries(${name} PRIVATE veyra_lib veyra_platform GTest::gtest GTest::gmock GTest::gtest_main ws2_32 version)
  add_dependencies(${name} real_core veyra_windows_test_child veyra_windows_job_parent veyra_windows_resource_carrier
                   veyra_windows_core_probe)
  veyra_allow_type_info_twice(${name})
  # The test programs of the build folder, as a development build's.
  veyra_source_tree_core(${name})
endfunction()
set_target_properties(veyra_windows_test_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

file(GLOB VEYRA_WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/platform/windows/*_test.cpp)
file(GLOB VEYRA_WINDOWS_REGISTRY_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/platform/windows/registry/*_test.cpp)
set(VEYRA_PORTABLE_TESTS
    records_test.cpp
    state_file_test.cpp
    status_text_test.cpp
    utf8_text_test.cpp
    version_order_test.cpp
    release_manifest_test.cpp
    text_decoding_test.cpp
    unicode_text_test.cpp
    http_client_test.cpp
    json_text_test.cpp
    task_runner_test.cpp
    answer_budget_test.cpp
    commands_test.cpp
    tray_test.cpp
    url_opener_test.cpp)
foreach(test IN LISTS VEYRA_PORTABLE_TESTS)
  list(APPEND VEYRA_WINDOWS_TEST_SOURCES ${PROJECT_SOURCE_DIR}/tests/lib/${test})
endforeach()
veyra_windows_test_program(veyra_windows_tests ${VEYRA_WINDOWS_TEST_SOURCES})
veyra_windows_test_program(veyra_windows_registry_tests ${VEYRA_WINDOWS_REGISTRY_TEST_SOURCES})
# Listed when ctest starts, by the test program itself under Wine.
gtest_discover_tests(veyra_windows_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER -HttpClient.*
                     PROPERTIES TIMEOUT 120 ENVIRONMENT "no_proxy=127.0.0.1,localhost")
# The program's requests follow the user's Windows proxy, which the registry
# tests set and clear: they never run beside them.
gtest_discover_tests(veyra_windows_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER HttpClient.*
                     PROPERTIES TIMEOUT 120 ENVIRONMENT "no_proxy=127.0.0.1,localhost" RESOURCE_LOCK current_user_registry)
gtest_discover_tests(veyra_windows_registry_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     PROPERTIES TIMEOUT 120 RESOURCE_LOCK current_user_registry)
# What reads a child's output once more in the Chinese locale, where the
# console's code page is 936 (the zh_CN.UTF-8 locale must exist: setup.sh).
add_test(NAME WindowsProcesses.InTheChineseLocale COMMAND veyra_windows_tests --gtest_filter=WindowsProcesses.*)
set_tests_properties(WindowsProcesses.InTheChineseLocale PROPERTIES TIMEOUT 120 ENVIRONMENT "LC_ALL=zh_CN.UTF-8")
add_test(NAME RegProxySettingsTest.InTheChineseLocale COMMAND veyra_windows_registry_tests
         --gtest_filter=RegProxySettingsTest.AFailingRunGivesTheToolsOwnOutput)
set_tests_properties(RegProxySettingsTest.InTheChineseLocale PROPERTIES TIMEOUT 120 ENVIRONMENT "LC_ALL=zh_CN.UTF-8"
                     RESOURCE_LOCK current_user_registry)
