// Lanternquill: start-up only; everything else happens in lq::run.
#include <cstring>

#include "lib/run.h"

int main(int argc, char** argv) {
  lq::RunOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  return lq::run(options);
}
