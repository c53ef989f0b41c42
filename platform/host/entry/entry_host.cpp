// The host installer's process entry: the stub's start-up with the same four
// arguments a Windows program receives.
#include <string>

#include "startup/stub_main.h"

namespace {
int instanceTag;  // any non-null handle names the program's own resources
}

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return tavo::StubMain(&instanceTag, nullptr, commandLine.data(), 1);
}
