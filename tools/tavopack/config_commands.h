// config-check, config-scramble and config-unscramble: look at a "Setup.cfg"
// the way the installer reads it, and convert between its plain and
// scrambled forms. Each returns the process exit status; failures are
// reported on stderr and give 1.
#pragma once

#include <string>

namespace tavopack {

// Parses the file as the installer does and prints the record; on a parse
// failure its text (followed by a line end) is on stderr.
int RunConfigCheck(const std::string& path);

// Writes the scrambled form of the plain file in to out.
int RunConfigScramble(const std::string& in, const std::string& out);

// Writes the plain text of the file in to out; a file that is already plain
// is copied unchanged.
int RunConfigUnscramble(const std::string& in, const std::string& out);

}  // namespace tavopack
