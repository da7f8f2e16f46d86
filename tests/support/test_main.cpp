#include <gtest/gtest.h>

#include <clocale>

#include "utility/log.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  ::testing::InitGoogleTest(&argc, argv);
  // The sink (and with it the UI-thread dispatcher) lives on the test main thread.
  installLogSink();
  return RUN_ALL_TESTS();
}
