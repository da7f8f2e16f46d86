# The parts of utility/ that build for Windows: helpers that use no platform service,
# and the services whose Win32 half (<service>_win.cpp) exists beside their portable part.
# The rest of utility/ joins once its Win32 half exists.
add_library(corvane_portable STATIC
  ${CMAKE_SOURCE_DIR}/utility/xml_markup.cpp
  ${CMAKE_SOURCE_DIR}/utility/xml_document.cpp
  # tasks, the UI thread's dispatcher and timers (the thread's message queue)
  ${CMAKE_SOURCE_DIR}/utility/task.cpp
  ${CMAKE_SOURCE_DIR}/utility/task_win.cpp
  # window messages (a message-only window) and named mutexes
  ${CMAKE_SOURCE_DIR}/utility/window_ipc_win.cpp
  ${CMAKE_SOURCE_DIR}/utility/named_mutex_win.cpp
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
target_link_libraries(corvane_portable PUBLIC user32 advapi32 ole32 uuid shell32)
