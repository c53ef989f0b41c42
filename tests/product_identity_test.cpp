// The product's identity applied to the build's real stubs: taken from a
// Setup.exe, replaced by options, refused or warned about when it cannot be
// used, and read back as `tavopack list` shows it.
#include "packer/product_identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "packer/pe_section.h"
#include "packer/resource_section.h"
#include "test_support.h"

namespace tavo::packer {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The target is the build folder's name, win32 or win64, and labels the failures of the loops
// below through SCOPED_TRACE.
struct NamedStub {
  std::string target;
  Bytes bytes;
};

// A stub that was not built is left out, so on a machine without them the loops in these tests run
// over fewer stubs, or none, and still pass.
std::vector<NamedStub> RealStubs() {
  std::vector<NamedStub> stubs;
  for (const char* target : {"win32", "win64"}) {
    const fs::path path = fs::path(TAVO_WINDOWS_STUBS) / target / "stub.exe";
    if (fs::exists(path)) stubs.push_back({target, tavo_test::ReadFileBytes(path)});
  }
  // Only with TAVO_REQUIRE_WINDOWS set does a missing stub count as a failure. It is a non-fatal
  // one, so the stubs that were found are still tested.
  if (stubs.size() < 2 && std::getenv("TAVO_REQUIRE_WINDOWS") != nullptr)
    ADD_FAILURE() << "the build's stubs are missing";
  return stubs;
}

// An icon image with just enough structure to be told apart as PNG or bitmap; it holds no real
// picture. A size of 0 stands for 256 pixels, as icon directories store the width in one byte.
IconImage Image(std::uint8_t size, std::uint8_t fill, bool png) {
  IconImage image;
  image.width = image.height = size;
  image.planes = 1;
  image.bitCount = 32;
  if (png) {
    image.data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  } else {
    image.data.assign(40, 0);
    // A bitmap header starts with its own length, 40, in little-endian order; the other three
    // bytes of that field stay zero from the assign.
    image.data[0] = 40;
  }
  // The 64 fill bytes come after the signature or header, giving 72 bytes for a PNG and 104 for a
  // bitmap. Different fills let the comparisons notice images that were swapped or mixed up.
  image.data.resize(image.data.size() + 64, fill);
  return image;
}

// Gives null for a key that is not there, which the tests use to check that a string was dropped.
const std::string* Text(const VersionInfo& info, std::string_view key) { return FindVersionString(info, key); }

// Matches any part of a caption, so a caller may include the "window (English): " prefix to pin
// down the place and language, or leave it out.
bool AnyCaptionHas(const ShownIdentity& shown, const std::string& text) {
  for (const std::string& caption : shown.captions)
    if (caption.find(text) != std::string::npos) return true;
  return false;
}

// A product's Setup.exe with version information and an icon: a stub given
// them through the options, which is as real a program as any.
Bytes MadeSetup(const Bytes& stub) {
  IdentityOptions options;
  // Two images of different kinds, so that both the order and the bytes of an icon group can be
  // checked after it is taken over.
  options.icon = {Image(16, 1, false), Image(0, 2, true)};
  options.productName = "Acme Writer";
  options.versionStrings = {{"CompanyName", "Acme Ltd"},
                            {"ProductVersion", "5.4"},
                            {"LegalCopyright", "(c) Acme"},
                            {"OriginalFilename", "Setup.exe"},
                            {"InternalName", "setup"}};
  options.fileVersion = VersionNumbers{5, 4, 3, 2};
  return ApplyProductIdentity(stub, {}, options).stub;
}

TEST(ProductIdentity, NothingToTakeLeavesTheStubAsItIs) {
  for (const NamedStub& stub : RealStubs()) {
    SCOPED_TRACE(stub.target);
    // An empty Setup.exe means there is none, and is not treated as a damaged one.
    const Bytes noSetup = ApplyProductIdentity(stub.bytes, {}, {}).stub;
    EXPECT_EQ(noSetup, stub.bytes);
    // A Setup.exe without version information or icon: the stub's own.
    const Bytes bare = ReplaceResources(stub.bytes, {});
    const IdentityResult plain = ApplyProductIdentity(stub.bytes, bare, {});
    EXPECT_EQ(plain.stub, stub.bytes);
    // Lacking an identity is no damage, so it must not warn.
    EXPECT_TRUE(plain.warnings.empty());
  }
}

TEST(ProductIdentity, TakenFromSetupExe) {
  for (const NamedStub& stub : RealStubs()) {
    SCOPED_TRACE(stub.target);
    const Bytes setup = MadeSetup(stub.bytes);
    const IdentityResult result = ApplyProductIdentity(stub.bytes, setup, {});
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(result.productName, "Acme Writer");
    // Deterministic, and still a stub the payload section can be added to.
    EXPECT_EQ(ApplyProductIdentity(stub.bytes, setup, {}).stub, result.stub);
    // Eight zero bytes serve as both record header and packed data, since only the adding of the
    // section is tested here.
    const Bytes header(8, 0);
    // The literal's own terminator is the eighth byte of the section name.
    EXPECT_NO_THROW(AddPayloadSection(result.stub, ".tavo\0\0", header, header));

    const ShownIdentity shown = ReadIdentity(result.stub);
    ASSERT_TRUE(shown.version.has_value());
    EXPECT_EQ(shown.version->fileVersion, (VersionNumbers{5, 4, 3, 2}));
    // The numbers follow the text "5.4", with the missing places filled with zeros; they do not
    // copy the file version.
    EXPECT_EQ(shown.version->productVersion, (VersionNumbers{5, 4, 0, 0}));
    // FileVersion and FileDescription were not among the strings given to MadeSetup: the first
    // comes from the version numbers, the second from the product name followed by " Installer".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ProductName", "Acme Writer"}, {"CompanyName", "Acme Ltd"}, {"ProductVersion", "5.4"},
        {"FileVersion", "5.4.3.2"}, {"LegalCopyright", "(c) Acme"},
        {"FileDescription", "Acme Writer Installer"}};
    for (const auto& [key, value] : expected) {
      const std::string* found = Text(*shown.version, key);
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(*found, value) << key;
    }
    // What describes Setup.exe itself is not the installer's.
    EXPECT_EQ(Text(*shown.version, "OriginalFilename"), nullptr);
    EXPECT_EQ(Text(*shown.version, "InternalName"), nullptr);

    // Fatal, because the next two checks index into the icon.
    ASSERT_EQ(shown.icon.size(), 2u);
    EXPECT_EQ(shown.icon[0].data, Image(16, 1, false).data);
    EXPECT_EQ(shown.icon[1].data, Image(0, 2, true).data);

    // The German window text has the name in mid-sentence, so these captions show that it is put
    // into each language's own wording.
    for (const char* caption : {"window (English): Preparing Acme Writer Installation",
                                "window (German): Bereite Acme Writer Installation vor",
                                "messages (English): Acme Writer Installer",
                                "messages (German): Acme Writer Installer"})
      EXPECT_TRUE(AnyCaptionHas(shown, caption)) << caption;
  }
}

TEST(ProductIdentity, OptionsReplaceWhatSetupExeGives) {
  for (const NamedStub& stub : RealStubs()) {
    SCOPED_TRACE(stub.target);
    IdentityOptions options;
    // One image against the two in Setup.exe: the size check below fails if the groups are merged
    // instead of replaced.
    options.icon = {Image(32, 9, false)};
    // The two-byte letter also checks that names outside ASCII survive being stored and read back.
    options.productName = "Brücke Studio";
    options.versionStrings = {{"CompanyName", "Brücke GmbH"}, {"Comments", "made here"}};
    options.fileVersion = VersionNumbers{7, 0, 1, 12};
    const IdentityResult result = ApplyProductIdentity(stub.bytes, MadeSetup(stub.bytes), options);
    const ShownIdentity shown = ReadIdentity(result.stub);
    ASSERT_TRUE(shown.version.has_value());
    EXPECT_EQ(*Text(*shown.version, "ProductName"), "Brücke Studio");
    EXPECT_EQ(*Text(*shown.version, "CompanyName"), "Brücke GmbH");
    EXPECT_EQ(*Text(*shown.version, "Comments"), "made here");
    EXPECT_EQ(*Text(*shown.version, "FileVersion"), "7.0.1.12");
    EXPECT_EQ(*Text(*shown.version, "ProductVersion"), "5.4");  // still Setup.exe's
    EXPECT_EQ(shown.version->fileVersion, (VersionNumbers{7, 0, 1, 12}));
    ASSERT_EQ(shown.icon.size(), 1u);
    EXPECT_EQ(shown.icon[0].data, Image(32, 9, false).data);
    EXPECT_TRUE(AnyCaptionHas(shown, "Preparing Brücke Studio Installation"));
  }
}

TEST(ProductIdentity, DamagedSetupExeWarnsAndKeepsTheStubsOwn) {
  for (const NamedStub& stub : RealStubs()) {
    SCOPED_TRACE(stub.target);
    const Bytes setup = MadeSetup(stub.bytes);
    const ResourceTable table = ReadResources(setup);
    // Setup.exe with one resource's data replaced by garbage.
    const auto withBroken = [&](std::uint16_t type) {
      // Works on a copy, so each case has one kind of damage and the shared table stays whole.
      ResourceTable broken = table;
      for (Resource& resource : broken)
        if (resource.type == ResourceKey::Number(type)) resource.data.assign(7, 0xEE);
      return ReplaceResources(setup, broken);
    };
    Bytes truncated(setup.begin(), setup.begin() + setup.size() / 2);
    const struct {
      const char* label;
      Bytes setup;
      const char* warning;
    } cases[] = {
        {"not a program", Bytes(300, 'x'), "resources cannot be read"},
        {"cut in half", truncated, "resources cannot be read"},
        {"damaged version information", withBroken(kResourceVersion), "version information is damaged"},
        {"damaged icon group", withBroken(kResourceGroupIcon), "icon is damaged"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      IdentityResult result;
      // Damage in Setup.exe must end in a warning, never in an exception, as packing can go on
      // with the stub's own identity.
      ASSERT_NO_THROW(result = ApplyProductIdentity(stub.bytes, c.setup, {}));
      ASSERT_FALSE(result.warnings.empty());
      // Only the first warning is compared; further ones may follow.
      EXPECT_NE(result.warnings.front().find(c.warning), std::string::npos) << result.warnings.front();
      const ShownIdentity shown = ReadIdentity(result.stub);
      // The stub's own icon where Setup.exe's cannot be read.
      if (std::string(c.label) != "damaged version information") {
        // With damaged version information the icon is still readable and comes from Setup.exe, so
        // that case is left out here. The others compare just the number of images.
        EXPECT_EQ(shown.icon.size(), ReadIdentity(stub.bytes).icon.size());
      }
    }
  }
}

TEST(ProductIdentity, NamesTheTextsCannotHold) {
  for (const NamedStub& stub : RealStubs()) {
    SCOPED_TRACE(stub.target);
    // "<name> Installer" must fit the stub's 255-byte strings, counted in
    // UTF-8 bytes: 123 letters of two bytes each are one byte too many.
    const std::string longest(255 - std::string(" Installer").size(), 'n');
    IdentityOptions fits;
    fits.productName = longest;
    // 245 letters and the 10 bytes of " Installer" make exactly 255, the longest that fits.
    EXPECT_NO_THROW(ApplyProductIdentity(stub.bytes, {}, fits));
    // One letter more gives 256 bytes, as do 123 letters of two bytes (246 + 10). The last name is
    // short enough and is refused for its line break.
    for (const std::string& name : {longest + "n", [] { std::string u; for (int i = 0; i < 123; ++i) u += "ü"; return u; }(),
                                    std::string("two\nlines")}) {
      IdentityOptions options;
      options.productName = name;
      EXPECT_THROW(ApplyProductIdentity(stub.bytes, {}, options), ProductNameError) << name;
    }
    // The same name from Setup.exe only warns: the texts keep the stub's own.
    IdentityOptions setupOptions;
    // Set as a plain version string, the name gets past the check that refuses it as
    // options.productName, which is how a Setup.exe with too long a name can be made here.
    setupOptions.versionStrings = {{"ProductName", longest + "n"}};
    const Bytes setup = ApplyProductIdentity(stub.bytes, {}, setupOptions).stub;
    const IdentityResult result = ApplyProductIdentity(stub.bytes, setup, {});
    ASSERT_EQ(result.warnings.size(), 1u);
    // An empty product name in the result tells the caller that no name was put into the texts.
    EXPECT_TRUE(result.productName.empty());
    EXPECT_TRUE(AnyCaptionHas(ReadIdentity(result.stub), "Preparing Tavo Installation"));
  }
}

}  // namespace
}  // namespace tavo::packer
