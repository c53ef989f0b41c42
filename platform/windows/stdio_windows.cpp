#include <cstdio>

#include "platform/platform.h"

namespace platform {

std::FILE* OpenFileForReading(const char* path) { return std::fopen(path, "rb"); }

}  // namespace platform
