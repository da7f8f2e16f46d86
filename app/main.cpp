/*
 * Runs wWinMain on the joined arguments under a UTF-8 C locale.
 */
#include <clocale>

#include "app/entry.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  return wWinMain(joinCommandLine(argc, argv));
}
