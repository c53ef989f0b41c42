// The product's identity in an installer: its icon, its version information
// and its name in the stub's texts, taken from the product's Setup.exe or
// given by the packager, written into the stub's resources before the
// payload is added.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "packer/icon_resources.h"
#include "packer/image_builder.h"
#include "packer/install_choices_record.h"
#include "packer/version_resource.h"

namespace tavo::packer {

// What the packager gives; anything left out comes from Setup.exe.
struct IdentityOptions {
  std::vector<IconImage> icon;  // from --icon, checked already; empty for none
  std::optional<std::string> productName;
  std::vector<std::pair<std::string, std::string>> versionStrings;  // KEY=TEXT, in order
  std::optional<VersionNumbers> fileVersion;
  // Not the product's identity, but written with it: the choices for
  // unattended installs; none recorded when it chooses nothing.
  UnattendedChoices unattended;
};

// A product name that the installer's texts cannot hold.
class ProductNameError : public PackError {
 public:
  using PackError::PackError;
};

struct IdentityResult {
  std::vector<std::uint8_t> stub;     // the stub with the identity in its resources
  std::string productName;            // empty when the texts keep the stub's own
  std::vector<std::string> warnings;  // about Setup.exe, which never fails a build
};

// The stub with the identity applied. setupProgram is the product's
// Setup.exe, empty when the product has none. Throws PackError for a name
// the stub's texts cannot hold, or a stub whose resources cannot be edited.
IdentityResult ApplyProductIdentity(std::span<const std::uint8_t> stub,
                                    std::span<const std::uint8_t> setupProgram,
                                    const IdentityOptions& options);

// The identity an installer (or any Windows program) carries, for showing:
// its version information, icon images and captions. Throws PackError when
// its resources are damaged.
struct ShownIdentity {
  std::optional<VersionInfo> version;
  std::vector<IconImage> icon;
  std::vector<std::string> captions;  // the dialogs' and the message boxes', each language
  std::optional<UnattendedChoices> unattended;
};
ShownIdentity ReadIdentity(std::span<const std::uint8_t> program);

}  // namespace tavo::packer
