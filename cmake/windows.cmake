# The Windows target: libraries, flags and the test runner. Included by the top
# CMakeLists.txt when cross-building with cmake/mingw-w64-i686.cmake.

if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "The Windows program is 32-bit: configure with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake")
endif()

# The prefix that scripts/windows-deps printed (include/ and lib/ of the cross-built libraries).
set(CORVANE_WINDOWS_DEPS "" CACHE PATH "Windows libraries built by scripts/windows-deps")
if(NOT CORVANE_WINDOWS_DEPS OR NOT EXISTS "${CORVANE_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "CORVANE_WINDOWS_DEPS must name a complete prefix of scripts/windows-deps "
                      "(scripts/build-windows sets it)")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${CORVANE_WINDOWS_DEPS}")
list(APPEND CMAKE_PREFIX_PATH "${CORVANE_WINDOWS_DEPS}")

# Unicode Win32 API; Windows 7 as the oldest API level the program compiles against
# (it still starts on older systems to tell their users it cannot install there).
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
# Nothing but the system's DLLs beside the program.
add_link_options(-static -static-libgcc -static-libstdc++)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# Imported targets named as on Linux where the code links them by role.
function(corvane_windows_library target header library)
  cmake_parse_arguments(ARG "" "" "DEFINITIONS;LINK" ${ARGN})
  find_path(${target}_INCLUDE ${header} REQUIRED NO_CMAKE_SYSTEM_PATH)
  find_library(${target}_LIBRARY ${library} REQUIRED NO_CMAKE_SYSTEM_PATH)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${${target}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${${target}_INCLUDE}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINITIONS}"
    INTERFACE_LINK_LIBRARIES "${ARG_LINK}")
endfunction()

find_library(CORVANE_ZLIB_LIBRARY libz.a REQUIRED)
add_library(corvane::zlib STATIC IMPORTED GLOBAL)
set_target_properties(corvane::zlib PROPERTIES IMPORTED_LOCATION "${CORVANE_ZLIB_LIBRARY}")

corvane_windows_library(corvane::lzma lzma.h lzma DEFINITIONS LZMA_API_STATIC)
corvane_windows_library(corvane::crypto openssl/evp.h crypto
  LINK ws2_32 crypt32 user32 advapi32 bcrypt)
corvane_windows_library(corvane::curl curl/curl.h curl DEFINITIONS CURL_STATICLIB
  LINK corvane::zlib ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)
corvane_windows_library(corvane::archive archive.h archive DEFINITIONS LIBARCHIVE_STATIC
  LINK corvane::lzma corvane::zlib bcrypt)
find_path(CORVANE_RAPIDJSON_INCLUDE rapidjson/document.h REQUIRED NO_CMAKE_SYSTEM_PATH)
add_library(corvane::rapidjson INTERFACE IMPORTED GLOBAL)
set_target_properties(corvane::rapidjson PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${CORVANE_RAPIDJSON_INCLUDE}")

# Tests run under Wine, in a prefix made once under the build folder.
find_program(CORVANE_WINE wine REQUIRED)
find_program(CORVANE_WINESERVER wineserver REQUIRED)
set(CORVANE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix the tests run in")
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
