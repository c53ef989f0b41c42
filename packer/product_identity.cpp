/*
 * Gives the stub the identity of the product it installs, and reads that identity back from a
 * finished program. ApplyProductIdentity gathers what Setup.exe offers, lets the packager's
 * options override it, and makes its edits in one resource table held in memory; the stub is
 * rebuilt from that table once, at the end, and only if something changed. Trouble with what
 * Setup.exe supplies becomes a warning and that part is left out, while a bad name given by the
 * packager or unreadable resources in the stub stop the work with an exception.
 */
#include "packer/product_identity.h"

#include "packer/image_builder.h"
#include "packer/resource_section.h"
#include "packer/text_resources.h"
#include "packer/utf16_text.h"
#include "resources/resource_ids.h"

namespace tavo::packer {
namespace {

// How the stub's texts name the product: "Tavo!" in the boxes' caption,
// "Tavo" in the dialog's caption and line.
constexpr std::u16string_view kStubBoxName = u"Tavo!";
constexpr std::u16string_view kStubName = u"Tavo";
// The stub loads each string into a 256-byte buffer as UTF-8. The dialog's
// line names the product once and takes the work folder's path behind it
// in a buffer four times as big, so a name that fits the strings fits there.
constexpr std::size_t kStubStringBytes = 255;
// The version resource's name, as every program has it.
constexpr std::uint16_t kVersionResourceId = 1;
// What the installer takes over from Setup.exe's version information; not
// the texts that describe Setup.exe itself (its file name, its description).
constexpr const char* kTakenVersionKeys[] = {"ProductName", "CompanyName", "ProductVersion",
                                             "FileVersion", "LegalCopyright"};

// An absent part and a damaged one look the same here, both empty; only the warnings tell them
// apart.
struct SetupIdentity {
  std::optional<VersionInfo> version;
  std::vector<IconImage> icon;
};

// Whatever of Setup.exe's identity can be read; the rest is warned about,
// since a product's damaged resources must not stop its installer.
SetupIdentity ReadSetupIdentity(std::span<const std::uint8_t> setup,
                                std::vector<std::string>& warnings) {
  SetupIdentity found;
  // No Setup.exe was given, which is no fault, so nothing is warned about.
  if (setup.empty()) return found;
  ResourceTable table;
  try {
    table = ReadResources(setup);
  } catch (const PackError& failure) {
    warnings.push_back(std::string("Setup.exe's resources cannot be read (") + failure.what() +
                       "); the installer keeps the stub's icon and has no version information");
    // Without the table neither part can be looked up. The two parts below have a handler each, so
    // damaged version information does not cost the icon, nor the other way round.
    return found;
  }
  try {
    const auto versions = ResourcesOfType(table, ResourceKey::Number(kResourceVersion));
    // Where there are several, one per language for example, the first in the table is taken.
    if (!versions.empty()) found.version = ReadVersionInfo(versions.front()->data);
  } catch (const PackError& failure) {
    warnings.push_back(std::string("Setup.exe's version information is damaged (") + failure.what() +
                       "); the installer does not take it over");
  }
  try {
    if (auto group = ReadFirstIconGroup(table)) found.icon = std::move(group->images);
  } catch (const PackError& failure) {
    warnings.push_back(std::string("Setup.exe's icon is damaged (") + failure.what() +
                       "); the installer keeps the stub's icon");
  }
  return found;
}

// Only spaces and tabs are cut, so a line break at either end remains for CheckName to refuse.
// Text that is all blanks becomes empty, which the caller treats as having no name.
std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// Windows finds version texts by key without regard to case.
bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, so the result does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Builds the version information in layers, each overriding the one before: Setup.exe's values,
// the product name, the file version option, then the packager's own strings. Returns nothing when
// no layer had anything to add, and the caller then leaves the stub's version resource alone.
std::optional<VersionInfo> MakeVersion(const SetupIdentity& setup, const IdentityOptions& options,
                                       const std::string& name) {
  VersionInfo info;
  bool any = false;
  if (setup.version) {
    info.fileVersion = setup.version->fileVersion;
    info.productVersion = setup.version->productVersion;
    info.language = setup.version->language;
    info.codePage = setup.version->codePage;
    // The result starts empty and takes only these keys, so Setup.exe's other strings do not slip
    // through. Empty values count as missing.
    for (const char* key : kTakenVersionKeys)
      if (const std::string* value = FindVersionString(*setup.version, key); value && !value->empty())
        SetVersionString(info, key, *value);
    any = true;
  }
  if (!name.empty()) {
    SetVersionString(info, "ProductName", name);
    // A product called "Example" gets the description "Example Installer", which a FileDescription
    // among the packager's strings can still replace.
    SetVersionString(info, "FileDescription", name + " Installer");
    any = true;
  }
  if (options.fileVersion) {
    info.fileVersion = *options.fileVersion;
    // Without Setup.exe's numbers the product version would keep its default, so the file version
    // stands in for it.
    if (!setup.version) info.productVersion = *options.fileVersion;
    SetVersionString(info, "FileVersion", VersionText(*options.fileVersion));
    any = true;
  }
  for (const auto& [key, value] : options.versionStrings) {
    SetVersionString(info, key, value);
    // A version given as text sets the numbers Windows compares, where it can.
    const auto numbers = ParseVersionNumbers(value);
    if (numbers && SameKey(key, "ProductVersion")) info.productVersion = *numbers;
    // The file version option keeps the say over the numbers: a FileVersion string given beside it
    // changes the text only. Text that does not parse as a version is stored all the same and
    // leaves the numbers as they were.
    if (numbers && SameKey(key, "FileVersion") && !options.fileVersion) info.fileVersion = *numbers;
    any = true;
  }
  if (!any) return std::nullopt;
  return info;
}

// The new icon group is stored under the language the stub's own one already has. Resources are
// told apart by type, name and language, so another language would mean a second entry beside the
// first.
std::uint16_t LanguageOf(const ResourceTable& table, std::uint16_t type, std::uint16_t id) {
  for (const Resource* resource : ResourcesOfType(table, ResourceKey::Number(type)))
    if (resource->name == ResourceKey::Number(id)) return resource->language;
  return kLanguageEnglishUs;
}

// The stub's texts with the product's name where they name the product;
// throws PackError when a string would outgrow the stub's buffers.
void PutNameInTexts(ResourceTable& table, const std::u16string& name) {
  for (Resource& resource : table) {
    if (resource.type == ResourceKey::Number(kResourceDialog)) {
      resource.data = ReplaceInDialog(resource.data, kStubName, name);
    } else if (resource.type == ResourceKey::Number(kResourceString)) {
      // The longer text goes first: "Tavo!" contains "Tavo", and in the other order its
      // exclamation mark would be left behind the product's name.
      std::vector<std::uint8_t> block = ReplaceInStringBlock(resource.data, kStubBoxName, name);
      block = ReplaceInStringBlock(block, kStubName, name);
      for (const std::u16string& text : ReadStringBlock(block)) {
        // The limit applies to whole strings after replacement and counts UTF-8 bytes: "ü" is one
        // UTF-16 unit but two bytes, so 130 of them already take 260 and are refused. The 255
        // leaves one byte of the buffer for the terminator.
        const std::size_t bytes = Utf8FromUtf16(text).size();
        if (bytes > kStubStringBytes)
          throw ProductNameError("the product name is too long for the installer's texts: \"" +
                          Utf8FromUtf16(text) + "\" takes " + std::to_string(bytes) +
                          " bytes in UTF-8, the installer holds " +
                          std::to_string(kStubStringBytes));
      }
      resource.data = std::move(block);
    }
  }
}

void CheckName(const std::string& name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      throw ProductNameError("the product name must not contain control characters such as line breaks");
}

}  // namespace

IdentityResult ApplyProductIdentity(std::span<const std::uint8_t> stub,
                                    std::span<const std::uint8_t> setupProgram,
                                    const IdentityOptions& options) {
  IdentityResult result;
  const SetupIdentity setup = ReadSetupIdentity(setupProgram, result.warnings);
  ResourceTable table = ReadResources(stub);
  bool changed = false;

  std::string name;
  // A given name decides even when it is blank: Setup.exe's name is then not looked at, and the
  // stub's texts stay as they are.
  if (options.productName) {
    name = Trimmed(*options.productName);
    CheckName(name);
  } else if (setup.version) {
    if (const std::string* found = FindVersionString(*setup.version, "ProductName")) {
      name = Trimmed(*found);
      try {
        CheckName(name);
      } catch (const PackError& failure) {
        result.warnings.push_back(std::string("Setup.exe's product name is not used: ") + failure.what());
        // Clearing the refused name keeps it out of both the texts and the version step below.
        name.clear();
      }
    }
  }

  if (!name.empty()) {
    const std::u16string wide = Utf16FromUtf8(name);
    // PutNameInTexts changes resources one by one and may throw halfway. Working on a copy means
    // that a name that is too long leaves no text half renamed.
    ResourceTable named = table;
    try {
      PutNameInTexts(named, wide);
      table = std::move(named);
      result.productName = name;
      changed = true;
    } catch (const PackError& failure) {
      // The packager's own name must fit; one from Setup.exe only warns.
      if (options.productName) throw;
      result.warnings.push_back(std::string("Setup.exe's product name is not put in the texts: ") +
                                failure.what());
    }
  }

  // The name is passed on even when it did not fit the texts, since the stub's string buffers do
  // not limit the version information.
  if (const auto version = MakeVersion(setup, options, name)) {
    SetResource(table, Resource{ResourceKey::Number(kResourceVersion),
                                ResourceKey::Number(kVersionResourceId), version->language, 0,
                                BuildVersionInfo(*version)});
    changed = true;
  }

  // The packager's icon replaces Setup.exe's as a whole; images from the two are not mixed.
  const std::vector<IconImage>& icon = !options.icon.empty() ? options.icon : setup.icon;
  if (!icon.empty()) {
    SetIconGroup(table, ResourceKey::Number(TAVO_IDI_MAIN),
                 LanguageOf(table, kResourceGroupIcon, TAVO_IDI_MAIN), icon);
    changed = true;
  }

  // ReadIdentity looks this record up by the same type, id and language 0, so a change here must
  // be made there too.
  if (options.unattended.Any()) {
    SetResource(table, Resource{ResourceKey::Number(kResourceRawData), ResourceKey::Number(TAVO_IDR_CHOICES),
                                0, 0, ChoicesRecord(options.unattended)});
    changed = true;
  }

  // With nothing to change, the stub is returned byte for byte and not rebuilt.
  if (changed)
    result.stub = ReplaceResources(stub, table);
  else
    result.stub.assign(stub.begin(), stub.end());
  return result;
}

// Nothing is caught here, unlike in ReadSetupIdentity: a damaged resource in the program to be
// shown is reported to the caller as an exception.
ShownIdentity ReadIdentity(std::span<const std::uint8_t> program) {
  const ResourceTable table = ReadResources(program);
  ShownIdentity shown;
  if (const auto versions = ResourcesOfType(table, ResourceKey::Number(kResourceVersion));
      !versions.empty())
    shown.version = ReadVersionInfo(versions.front()->data);
  if (auto group = ReadFirstIconGroup(table)) shown.icon = std::move(group->images);
  const auto language = [](std::uint16_t id) {
    switch (id) {
      case 0x0409: return std::string("English");
      case 0x0407: return std::string("German");
      default: return "language " + std::to_string(id);
    }
  };
  for (const Resource* dialog : ResourcesOfType(table, ResourceKey::Number(kResourceDialog)))
    shown.captions.push_back("window (" + language(dialog->language) +
                             "): " + Utf8FromUtf16(DialogCaption(dialog->data)));
  if (const Resource* choices = FindResource(table, ResourceKey::Number(kResourceRawData),
                                             ResourceKey::Number(TAVO_IDR_CHOICES), 0))
    shown.unattended = ReadChoicesRecord(choices->data);
  // String ids are kept sixteen to a block, block n + 1 holding ids 16n to 16n + 15.
  constexpr std::uint16_t kCaptionBlock = TAVO_IDS_BOX_CAPTION / 16 + 1;
  // Each language has its own copy of the block, so there is one caption per language. An id of
  // 35, say, would be at index 3 of block 3. The size is tested before indexing because the
  // block's contents come from the file, and an empty string means that the id is not used.
  for (const Resource* block : ResourcesOfType(table, ResourceKey::Number(kResourceString))) {
    if (block->name != ResourceKey::Number(kCaptionBlock)) continue;
    const std::vector<std::u16string> strings = ReadStringBlock(block->data);
    if (strings.size() > TAVO_IDS_BOX_CAPTION % 16 && !strings[TAVO_IDS_BOX_CAPTION % 16].empty())
      shown.captions.push_back("messages (" + language(block->language) +
                               "): " + Utf8FromUtf16(strings[TAVO_IDS_BOX_CAPTION % 16]));
  }
  return shown;
}

}  // namespace tavo::packer
