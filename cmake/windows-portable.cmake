# Helpers of utility/ that use no platform service build for Windows as they are;
# services with a Win32 half add their portable part and their *_win.cpp.
# The rest of utility/ joins once its Win32 half exists.
add_library(corvane_portable STATIC
  ${CMAKE_SOURCE_DIR}/utility/xml_markup.cpp
  ${CMAKE_SOURCE_DIR}/utility/xml_document.cpp
  # registry (advapi32)
  ${CMAKE_SOURCE_DIR}/utility/wintypes.cpp
  ${CMAKE_SOURCE_DIR}/utility/registry.cpp
  ${CMAKE_SOURCE_DIR}/utility/registry_win.cpp
  # text codecs (code pages from the system)
  ${CMAKE_SOURCE_DIR}/utility/codec.cpp
  ${CMAKE_SOURCE_DIR}/utility/codec_win.cpp
  # shell links (IShellLinkW, IPersistFile)
  ${CMAKE_SOURCE_DIR}/utility/shell_link.cpp
  ${CMAKE_SOURCE_DIR}/utility/shell_link_win.cpp
  # system information (versions, processor, GUIDs); usystem.cpp is the Linux half
  ${CMAKE_SOURCE_DIR}/utility/os_release.cpp
  ${CMAKE_SOURCE_DIR}/utility/usystem_win.cpp
  # disks: the rules (disk.cpp) on the system's drive queries; createShortcut waits for
  # the log and the folder service on Windows
  ${CMAKE_SOURCE_DIR}/utility/disk.cpp
  ${CMAKE_SOURCE_DIR}/utility/disk_win.cpp)
target_include_directories(corvane_portable PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(corvane_portable PUBLIC advapi32 ole32 uuid shell32)
