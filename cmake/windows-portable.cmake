# Helpers of utility/ that use no platform service build for Windows as they are.
# The rest of utility/ joins once its Win32 half exists.
add_library(corvane_portable STATIC
  ${CMAKE_SOURCE_DIR}/utility/xml_markup.cpp
  ${CMAKE_SOURCE_DIR}/utility/xml_document.cpp)
