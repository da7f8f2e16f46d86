# The parts of utility/ that build for Windows: helpers that use no platform service,
# and the services whose Win32 half (<service>_win.cpp) exists.
# The rest of utility/ joins once its Win32 half exists.
add_library(corvane_portable STATIC
  ${CMAKE_SOURCE_DIR}/utility/xml_markup.cpp
  ${CMAKE_SOURCE_DIR}/utility/xml_document.cpp
  ${CMAKE_SOURCE_DIR}/utility/task.cpp
  ${CMAKE_SOURCE_DIR}/utility/task_win.cpp
  ${CMAKE_SOURCE_DIR}/utility/window_ipc_win.cpp
  ${CMAKE_SOURCE_DIR}/utility/named_mutex_win.cpp)
target_link_libraries(corvane_portable PUBLIC user32)
