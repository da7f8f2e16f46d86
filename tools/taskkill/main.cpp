// taskkill: ends processes by image name or id, optionally with their child processes.
//
//   taskkill [/F] [/T] /IM name [/IM name ...] [/PID id ...]
//
// The work is utility::process::taskkill, which the installer also runs in its own
// process: image names compare without regard to letter case (a trailing "*" matches
// any rest). Exit code 0 when every process found was ended, 128 when none was found,
// 1 on other errors.
#include <cstdio>
#include <string>
#include <vector>

#include "utility/codec.h"
#include "utility/process.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(utility::utf8ToWide(argv[i]));
  std::string output, errors;
  int code = utility::process::taskkill(args, output, errors);
  std::fputs(output.c_str(), stdout);
  std::fputs(errors.c_str(), stderr);
  return code;
}
