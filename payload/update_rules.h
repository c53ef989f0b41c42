// Update eligibility: after "Setup.cfg" is written the worker parses it and
// probes the installed product; a package that applies to no installed
// product stops right after "setup.exe".
#pragma once

#include "config/setup_config.h"
#include "probe/installed_product.h"

namespace tavo {

struct UpdateRules {
  bool configSeen = false;
  bool stopAfterSetup = false;
  SetupConfig config;
  InstalledProduct product;

  // Runs after an entry's file has been written; false ends the extraction
  // there (the early stop).
  bool AfterEntryWritten(const char* name, const char* path);
};

// Parses the configuration at path and probes the installed product; sets
// stopAfterSetup when the package does not apply to it.
void RunEligibilityTest(UpdateRules& rules, const char* path);

// Whole names compared without regard to ASCII letter case.
bool SameEntryName(const char* name, const char* wanted);

}  // namespace tavo
