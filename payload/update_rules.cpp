/*
 * Decides, entry by entry, whether extraction goes on. The first Setup.cfg triggers the
 * eligibility test, and its result matters only when a later setup.exe has been written.
 */
#include "payload/update_rules.h"

#include "config/setup_config_parser.h"
#include "platform/platform.h"

namespace tavo {
namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameEntryName(const char* name, const char* wanted) {
  for (; *name != '\0' && *wanted != '\0'; ++name, ++wanted)
    if (FoldAscii(*name) != FoldAscii(*wanted)) return false;
  return *name == *wanted;
}

void RunEligibilityTest(UpdateRules& rules, const char* path) {
  // The order matters: the folder and version checks use what the first two calls filled in, and
  // any failure skips the rest.
  if (!ParseSetupConfig(rules.config, path) || !FindInstalledProduct(rules.product) ||
      platform::GetFileAttributesA(rules.product.programFolder) ==
          platform::kInvalidFileAttributes ||
      !CheckInstalledVersion(rules.product, rules.config)) {
    rules.stopAfterSetup = true;
  }
}

bool UpdateRules::AfterEntryWritten(const char* name, const char* path) {
  if (stopAfterSetup && SameEntryName(name, "setup.exe")) return false;
  if (!configSeen && SameEntryName(name, "Setup.cfg")) {
    configSeen = true;
    RunEligibilityTest(*this, path);
  }
  return true;
}

}  // namespace tavo
