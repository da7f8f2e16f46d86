// libFuzzer driver of one target; CORVANE_FUZZ_ENTRY names its entry function.
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane_fuzz::prepareMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return corvane_fuzz::CORVANE_FUZZ_ENTRY(data, size);
}
