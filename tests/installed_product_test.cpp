// The installed-product probe over the host registry, INI folder and
// version information: where an installation is found, and which installed
// programs qualify for an update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/setup_config.h"
#include "platform/host/host_probe.h"
#include "platform/probe_services.h"
#include "probe/installed_product.h"
#include "test_support.h"

namespace {

namespace host = platform::host;
using tavo::CheckInstalledVersion;
using tavo::FindInstalledProduct;
using tavo::InstalledProduct;
using tavo::SetupConfig;
using Bytes = std::vector<std::uint8_t>;

// The probe takes the default value of these two keys as the program's full path. It asks the
// Windows key first, and the Windows NT key when the first gives no usable value.
constexpr char kWindowsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tavo.exe";
constexpr char kNtKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\App Paths\\tavo.exe";

// The bytes of text, without a terminating 0.
Bytes Raw(std::string_view text) { return Bytes(text.begin(), text.end()); }
// The bytes of text and its terminating 0.
Bytes Sz(std::string_view text) {
  Bytes bytes = Raw(text);
  bytes.push_back(0);
  return bytes;
}

// Fills in the folder as a finished search would leave it. A text too long for the array is cut so
// that the closing 0 fits, so a test that depends on the length has to check it afterwards.
InstalledProduct ProductAt(std::string_view folder) {
  InstalledProduct product;
  const std::size_t n = std::min(folder.size(), sizeof product.programFolder - 1);
  std::memcpy(product.programFolder, folder.data(), n);
  product.programFolder[n] = '\0';
  return product;
}

// Both bounds are inclusive. The other settings keep their defaults, which ask for neither a
// product name nor a language file.
SetupConfig Bounds(tavo::PackedVersion lo, tavo::PackedVersion hi) {
  SetupConfig config;
  config.versionLo = lo;
  config.versionHi = hi;
  return config;
}

// Every test starts from empty host state.
class ProbeTest : public ::testing::Test {
 protected:
  // The host state is shared by the whole process, so it is cleared on both sides of a test; tests
  // outside this fixture then find nothing left behind either.
  void SetUp() override { host::ResetProbeServices(); }
  void TearDown() override { host::ResetProbeServices(); }
  // For tests that run through a table of cases: SetUp runs once per test, so each case has to
  // clear what the one before it registered.
  void Reset() { host::ResetProbeServices(); }

  // A "Tavo.ini" with text in the folder that stands in for the Windows one.
  void WriteIni(std::string_view text) {
    // Writes the file and nothing else; the probe finds it once UseWindowsFolder has been called.
    // The file stays on disk through a Reset.
    tavo_test::WriteFileBytes(windows_.path() / "Tavo.ini", Raw(text));
  }
  // Has to be called again after each Reset, which returns the host to its empty state.
  void UseWindowsFolder() { host::SetWindowsFolder(windows_.path().string()); }

  // One folder for a whole test, shared by all the cases of its table.
  tavo_test::TempFolder windows_;
};

// --- ReadRegistryString ----------------------------------------------------

TEST_F(ProbeTest, ReadRegistryStringEndsTextInsideDest) {
  // The read takes at most 256 bytes of data, a closing 0 included. Raw(longest) has 256 and
  // passes; Sz(longest) has 257 and is refused, although dest has room for 260.
  const std::string longest(256, 'v');
  struct Case {
    const char* name;
    Bytes value;
    std::uint32_t destSize;
    bool ok;
    std::string text;
  };
  // Two limits are at work. A value over 256 bytes fails and leaves an empty text, while a shorter
  // value that does not fit dest succeeds and is cut to destSize - 1 characters: "abcdefghij" with
  // destSize 5 gives "abcd". The text with a 0 inside is built with its length, or std::string
  // would stop at that 0.
  const std::vector<Case> cases = {
      {"fits", Sz("C:\\Tavo\\tavo.exe"), 260, true, "C:\\Tavo\\tavo.exe"},
      {"cut to destSize - 1", Sz("abcdefghij"), 5, true, "abcd"},
      {"text and 0 fill dest exactly", Sz("abcd"), 5, true, "abcd"},
      {"one character too many", Sz("abcde"), 5, true, "abcd"},
      {"no 0, room to spare", Raw("C:\\Tavo\\tavo.exe"), 260, true, "C:\\Tavo\\tavo.exe"},
      {"no 0, exactly destSize bytes", Raw("abcde"), 5, true, "abcd"},
      {"no 0, one byte less than dest", Raw("abcde"), 6, true, "abcde"},
      {"no 0, 256 bytes", Raw(longest), 260, true, longest},
      {"text ends at first 0", Sz(std::string("ab\0cd", 5)), 260, true, "ab"},
      {"empty value", Sz(""), 260, true, ""},
      {"no bytes at all", Bytes{}, 260, true, ""},
      {"dest of one byte", Sz("abc"), 1, true, ""},
      {"256 bytes with the 0", Sz(std::string(255, 'w')), 260, true, std::string(255, 'w')},
      {"257 bytes is too long", Sz(longest), 260, false, ""},
      {"far too long", Sz(std::string(1000, 'x')), 260, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // The bytes are stored as given, so a case can leave out the closing 0, as registry data may.
    host::SetRegistryValue("Software\\Test", "Value", c.value);
    // '#' everywhere: the read must end the text, also when it fails.
    std::vector<char> dest(c.destSize + 16, '#');
    // Keeps the std::string below inside the vector if the read wrote no 0; the leftover '#'
    // characters would then fail the comparison.
    dest.back() = '\0';
    EXPECT_EQ(tavo::ReadRegistryString("Software\\Test", "Value", dest.data(), c.destSize), c.ok);
    EXPECT_EQ(std::string(dest.data()), c.text);
    // Nothing was written past destSize.
    EXPECT_TRUE(std::all_of(dest.begin() + c.destSize, dest.end() - 1,
                            [](char ch) { return ch == '#'; }));
  }
}

TEST_F(ProbeTest, ReadRegistryStringRefusals) {
  host::SetRegistryString("Software\\Test", "", "text");
  char dest[8] = "keep";
  // No buffer: nothing happens.
  EXPECT_FALSE(tavo::ReadRegistryString("Software\\Test", "", dest, 0));
  EXPECT_STREQ(dest, "keep");
  EXPECT_FALSE(tavo::ReadRegistryString("Software\\Test", "", nullptr, 8));
  // Missing key or value: false with dest emptied.
  EXPECT_FALSE(tavo::ReadRegistryString("Software\\None", "", dest, 8));
  EXPECT_STREQ(dest, "");
  // Filled again, since the refusal above has emptied dest and a second one that wrote nothing
  // would go unseen.
  std::strcpy(dest, "keep");
  EXPECT_FALSE(tavo::ReadRegistryString("Software\\Test", "Other", dest, 8));
  EXPECT_STREQ(dest, "");
  // Key and value names match without regard to case; "" is the default value.
  EXPECT_TRUE(tavo::ReadRegistryString("SOFTWARE\\test", "", dest, 8));
  EXPECT_STREQ(dest, "text");
}

// --- FindInstalledProduct through the registry -----------------------------

TEST_F(ProbeTest, FindInstalledProductFromAppPaths) {
  struct Case {
    const char* name;
    std::optional<Bytes> windowsValue;  // default value of the "Windows" key
    std::optional<Bytes> ntValue;       // default value of the "Windows NT" key
    bool found;
    std::string folder;
  };
  // The folder is the value up to its last backslash, and a value without one is kept whole. The
  // longest value has 3 + 243 + 9 = 255 characters, and its closing 0 makes the 256 bytes that can
  // still be read.
  const std::vector<Case> cases = {
      {"Windows key wins", Sz("C:\\Program Files\\Tavo\\tavo.exe"), Sz("D:\\Nt\\tavo.exe"), true,
       "C:\\Program Files\\Tavo"},
      {"Windows NT key when the Windows one is missing", std::nullopt,
       Sz("D:\\Nt\\Tavo\\tavo.exe"), true, "D:\\Nt\\Tavo"},
      {"Windows NT key when the Windows value is too long", Sz(std::string(300, 'x')),
       Sz("D:\\Nt\\tavo.exe"), true, "D:\\Nt"},
      {"both missing", std::nullopt, std::nullopt, false, ""},
      {"both too long", Sz(std::string(257, 'x')), Sz(std::string(400, 'y')), false, ""},
      {"value without backslash left whole", Sz("tavo.exe"), std::nullopt, true, "tavo.exe"},
      {"program in a drive's root", Sz("C:\\tavo.exe"), std::nullopt, true, "C:"},
      {"only the last backslash goes", Sz("C:\\A\\B\\C\\tavo.exe"), std::nullopt, true,
       "C:\\A\\B\\C"},
      {"value without terminating 0", Raw("E:\\Tavo\\tavo.exe"), std::nullopt, true, "E:\\Tavo"},
      {"longest value read", Sz("C:\\" + std::string(243, 'p') + "\\tavo.exe"), std::nullopt,
       true, "C:\\" + std::string(243, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // nullopt leaves the key out altogether.
    if (c.windowsValue) host::SetRegistryValue(kWindowsKey, "", *c.windowsValue);
    if (c.ntValue) host::SetRegistryValue(kNtKey, "", *c.ntValue);
    // The old text shows that a successful search replaces the folder.
    InstalledProduct product = ProductAt("stale");
    EXPECT_EQ(FindInstalledProduct(product), c.found);
    // The folder is not looked at after a failed search, so callers should not rely on its
    // contents then.
    if (c.found) {
      EXPECT_STREQ(product.programFolder, c.folder.c_str());
    }
  }
}

TEST_F(ProbeTest, FindInstalledProductReadsOnlyTheDefaultValue) {
  // An App Paths key with only a "Path" value holds no program path.
  host::SetRegistryString(kWindowsKey, "Path", "C:\\Wrong");
  // Both keys now exist and neither has a default value, so the existence of a key is not enough
  // to count as found.
  host::CreateRegistryKey(kNtKey);
  InstalledProduct product;
  EXPECT_FALSE(FindInstalledProduct(product));

  // The Windows key is still there with its "Path" value. The search must go on to the NT key
  // because the default value is missing, not because the key is.
  host::SetRegistryString(kNtKey, "", "C:\\Right\\tavo.exe");
  EXPECT_TRUE(FindInstalledProduct(product));
  EXPECT_STREQ(product.programFolder, "C:\\Right");
}

// --- FindInstalledProduct through the INI file -----------------------------

TEST_F(ProbeTest, FindInstalledProductFromIniBelowMajorVersion4) {
  struct Case {
    const char* name;
    std::optional<std::string> ini;  // contents of Tavo.ini, or no file
    bool found;
    std::string folder;
  };
  // 3 + 297 characters make 300. The folder keeps the first 259 and a closing 0, and a value cut
  // this way still counts as found, unlike a registry value that is too long.
  const std::string longPath = "C:\\" + std::string(297, 'q');
  // The INI value is the folder itself, so a program name at its end stays, where a registry path
  // would lose its last part. An empty value counts as not found, just like a missing key or file.
  const std::vector<Case> cases = {
      {"folder itself", "[Info]\nPath=C:\\Old\\Tavo\n", true, "C:\\Old\\Tavo"},
      {"nothing is cut", "[Info]\r\nPath=C:\\Old\\Tavo\\tavo.exe\r\n", true,
       "C:\\Old\\Tavo\\tavo.exe"},
      {"names match without regard to case, blanks trimmed",
       "; installed\n[ info ]\n  PATH =  C:\\Old\\Tavo  \n", true, "C:\\Old\\Tavo"},
      {"among other sections and keys",
       "[Setup]\nPath=C:\\Setup\n[Info]\nVersion=5\nPath=C:\\Info\n", true, "C:\\Info"},
      {"empty value", "[Info]\nPath=\n", false, ""},
      {"missing key", "[Info]\nFolder=C:\\Old\n", false, ""},
      {"key in another section", "[Other]\nPath=C:\\Old\n", false, ""},
      {"no INI file", std::nullopt, false, ""},
      {"value cut to the buffer", "[Info]\nPath=" + longPath + "\n", true,
       longPath.substr(0, 259)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Reset does not touch the disk, so without this the case with no INI file would read the file
    // of the case before it.
    std::filesystem::remove(windows_.path() / "Tavo.ini");
    if (c.ini) WriteIni(*c.ini);
    UseWindowsFolder();
    // Any major version below 4 makes the probe read the INI file; the next test covers the limit
    // itself.
    host::SetSystemMajorVersion(3);
    // The registry would name an installation; on these systems it is not read.
    host::SetRegistryString(kWindowsKey, "", "C:\\Registry\\tavo.exe");
    InstalledProduct product;
    EXPECT_EQ(FindInstalledProduct(product), c.found);
    if (c.found) {
      EXPECT_STREQ(product.programFolder, c.folder.c_str());
    }
  }
}

TEST_F(ProbeTest, MajorVersionChoosesTheSource) {
  struct Case {
    std::uint8_t major;
    const char* folder;
  };
  // Both sources name an installation, each with its own folder, so the result tells which one was
  // read. 3 and 4 are the two sides of the limit, and 0 counts as below it.
  const std::vector<Case> cases = {
      {0, "C:\\FromIni"}, {3, "C:\\FromIni"}, {4, "C:\\FromRegistry"}, {10, "C:\\FromRegistry"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.major));
    Reset();
    WriteIni("[Info]\nPath=C:\\FromIni\n");
    UseWindowsFolder();
    host::SetRegistryString(kWindowsKey, "", "C:\\FromRegistry\\tavo.exe");
    host::SetSystemMajorVersion(c.major);
    InstalledProduct product;
    EXPECT_TRUE(FindInstalledProduct(product));
    EXPECT_STREQ(product.programFolder, c.folder);
  }

  // From major version 4 on, an INI file alone finds nothing.
  Reset();
  WriteIni("[Info]\nPath=C:\\FromIni\n");
  UseWindowsFolder();
  // The registry is empty after the Reset, so the search has to fail here and must not fall back
  // to the INI file.
  host::SetSystemMajorVersion(4);
  InstalledProduct product;
  EXPECT_FALSE(FindInstalledProduct(product));
}

// --- CheckInstalledVersion: file version -----------------------------------

TEST_F(ProbeTest, FileVersionFoldsAndIsCheckedAgainstBothBounds) {
  struct Case {
    const char* name;
    std::uint32_t ms, ls;  // file version
    tavo::PackedVersion lo, hi;
    bool ok;
  };
  constexpr std::uint32_t kMs = 0x00050005, kLs = 0x000A0014;  // 5.5.10.20
  // The four 16-bit parts of a version are packed into 32 bits by keeping the low byte of each:
  // 0x12345678 and 0x9ABCDEF0 give 0x34, 0x78, 0xBC and 0xF0. A part of 256 becomes 0, so 5.256
  // packs like 5.0 and falls below a lower bound of 5.1. A major part of 0xF0 packs to 0xF0000000,
  // which would be negative in a signed comparison and fail the lower bound.
  const std::vector<Case> cases = {
      {"5.5.10.20 folds to 0x05050A14", kMs, kLs, 0x05050A14, 0x05050A14, true},
      {"just above the upper bound", kMs, kLs, 0, 0x05050A13, false},
      {"just below the lower bound", kMs, kLs, 0x05050A15, 0xFFFFFFFF, false},
      {"at the lower bound", kMs, kLs, 0x05050A14, 0x06000000, true},
      {"at the upper bound", kMs, kLs, 0x05000000, 0x05050A14, true},
      {"inside", kMs, kLs, 0x05050A00, 0x05050B00, true},
      {"a part above 255 keeps its low byte", 0x00050100, 0, 0x05000000, 0x05000000, true},
      {"no carry into the next part", 0x00050100, 0, 0x05010000, 0x05FFFFFF, false},
      {"every part folds", 0x12345678, 0x9ABCDEF0, 0x3478BCF0, 0x3478BCF0, true},
      {"compared unsigned", 0x00F00000, 0, 0x01000000, 0xFFFFFFFF, true},
      {"defaults accept 0.0.0.0", 0, 0, 0, 0xFFFFFFFF, true},
      {"defaults accept 255.255.255.255", 0x00FF00FF, 0x00FF00FF, 0, 0xFFFFFFFF, true},
      {"defaults accept 5.5.10.20", kMs, kLs, 0, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // The file has a product name but the config asks for none, so the bounds alone decide.
    host::AttachVersionInfo("C:\\Tavo\\tavo.exe", c.ms, c.ls, "Tavo");
    EXPECT_EQ(CheckInstalledVersion(ProductAt("C:\\Tavo"), Bounds(c.lo, c.hi)), c.ok);
  }

  // The values before any parse accept every version.
  Reset();
  // The file has no product name here, and the default config does not ask for one.
  host::AttachVersionInfo("C:\\Tavo\\tavo.exe", 0x00FF00FF, 0x00FF00FF, std::nullopt);
  EXPECT_TRUE(CheckInstalledVersion(ProductAt("C:\\Tavo"), SetupConfig{}));
}

TEST_F(ProbeTest, ProgramWithoutVersionInformationIsRefused) {
  // Version information beside it, or in another folder, does not count.
  host::AttachVersionInfo("C:\\Tavo\\tavojpn.nls", 0x00050000, 0, "Tavo");
  host::AttachVersionInfo("C:\\Other\\tavo.exe", 0x00050000, 0, "Tavo");
  EXPECT_FALSE(CheckInstalledVersion(ProductAt("C:\\Tavo"), SetupConfig{}));
  // With an empty folder there is no match either, as nothing was registered without a folder.
  EXPECT_FALSE(CheckInstalledVersion(ProductAt(""), SetupConfig{}));
}

// --- CheckInstalledVersion: product name -----------------------------------

TEST_F(ProbeTest, ProductNameMustEqualTheOneAskedFor) {
  struct Case {
    const char* name;
    std::optional<std::string> fileName;  // the file's US English ProductName
    std::optional<std::string> wanted;    // SetupConfig::productName
    std::uint32_t ms;                     // major << 16 | minor of the file version
    bool ok;
  };
  const std::string longName(1000, 'n');
  // Names are compared byte for byte and in full. The 1000-byte rows would expose a comparison
  // that cuts names to a fixed buffer: the first 255 bytes agree, the whole names do not.
  const std::vector<Case> cases = {
      {"equal", "Tavo", "Tavo", 0x00050000, true},
      {"not asked for", std::nullopt, std::nullopt, 0x00050000, true},
      {"not asked for, any name", "Other", std::nullopt, 0x00050000, true},
      {"asked for, none in the file", std::nullopt, "Tavo", 0x00050000, false},
      {"differs in case", "TAVO", "Tavo", 0x00050000, false},
      {"longer in the file", "Tavo Pro", "Tavo", 0x00050000, false},
      {"shorter in the file", "Tav", "Tavo", 0x00050000, false},
      {"empty names", "", "", 0x00050000, true},
      {"the file's name ends at its 0", std::string("Tavo\0Pro", 8), "Tavo", 0x00050000, true},
      {"a long name, equal", longName, longName, 0x00050000, true},
      {"a long name, one byte shorter", longName, longName.substr(1), 0x00050000, false},
      {"a long name against its first 255 bytes", longName, longName.substr(0, 255), 0x00050000,
       false},
      {"matching name, version too high", "Tavo", "Tavo", 0x00070000, false},
      {"matching name, version too low", "Tavo", "Tavo", 0x00030000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    host::AttachVersionInfo("C:\\Tavo\\tavo.exe", c.ms, 0, c.fileName);
    // Version 5.0 packs to 0x05000000 and lies inside these bounds. The last two rows, 7.0 and
    // 3.0, lie outside and fail although their names match.
    SetupConfig config = Bounds(0x04000000, 0x06000000);
    config.productName = c.wanted;
    EXPECT_EQ(CheckInstalledVersion(ProductAt("C:\\Tavo"), config), c.ok);
  }
}

// --- CheckInstalledVersion: language file ----------------------------------

TEST_F(ProbeTest, LanguageFileNeedsVersionInformationWhenAskedFor) {
  struct Case {
    const char* name;
    std::uint32_t checkLanguage;
    const char* languagePath;  // where version information is attached, or null
    bool ok;
  };
  // 0x100 has a zero low byte, so the setting has to be tested as a whole number and not as a
  // single byte.
  const std::vector<Case> cases = {
      {"present", 1, "C:\\Tavo\\tavojpn.nls", true},
      {"any nonzero value asks", 0x100, "C:\\Tavo\\tavojpn.nls", true},
      {"without version information", 1, nullptr, false},
      {"only in another folder", 1, "C:\\Other\\tavojpn.nls", false},
      {"not asked for, missing", 0, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    host::AttachVersionInfo("C:\\Tavo\\tavo.exe", 0x00050000, 0, "Tavo");
    // A null path registers nothing, so the program itself is then the one file with version
    // information.
    if (c.languagePath) host::AttachVersionInfo(c.languagePath, 0x00010000, 0, std::nullopt);
    SetupConfig config;
    config.checkLanguage = c.checkLanguage;
    // The language file is given no product name and its rows still pass, so the name is asked of
    // tavo.exe and not of the language file.
    config.productName = "Tavo";
    EXPECT_EQ(CheckInstalledVersion(ProductAt("C:\\Tavo"), config), c.ok);
  }
}

// --- CheckInstalledVersion: the folder prefix ------------------------------

TEST_F(ProbeTest, FolderEndingWithBackslashGetsNoSecondOne) {
  // Only the paths with one backslash have version information.
  host::AttachVersionInfo("C:\\Tavo\\tavo.exe", 0x00050000, 0, "Tavo");
  host::AttachVersionInfo("C:\\Tavo\\tavojpn.nls", 0x00010000, 0, std::nullopt);
  SetupConfig config;
  config.checkLanguage = 1;
  // A doubled backslash would make a path that has no version information, so both calls can pass
  // only if the backslash is added just where it is missing.
  EXPECT_TRUE(CheckInstalledVersion(ProductAt("C:\\Tavo\\"), config));
  EXPECT_TRUE(CheckInstalledVersion(ProductAt("C:\\Tavo"), config));
}

TEST_F(ProbeTest, PathsThatNoLongerFitAreRefused) {
  // The rows sit on both sides of the limit. 250 + 1 + 8 = 259 fits and 251 + 1 + 8 = 260 does
  // not, but a folder of 251 that brings its own backslash fits again with 251 + 8 = 259. For the
  // language file 248 + 1 + 11 = 260 is refused, while the same folder passes without the language
  // check, as 248 + 1 + 8 = 257.
  struct Case {
    std::size_t length;  // of programFolder
    bool trailingBackslash;
    std::uint32_t checkLanguage;
    bool ok;
  };
  // A path holds 259 characters: prefix + "tavo.exe" (8) or "tavojpn.nls" (11).
  const std::vector<Case> cases = {
      {250, false, 0, true},   {251, false, 0, false}, {251, true, 0, true},
      {252, true, 0, false},   {247, false, 1, true},  {248, false, 1, false},
      {248, false, 0, true},   {248, true, 1, true},   {249, true, 1, false},
      {255, false, 0, false},  {259, false, 0, false}, {259, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << (c.trailingBackslash ? " with \\" : "")
                                    << " language " << c.checkLanguage);
    Reset();
    // The drive and its backslash are 3 of the characters counted in length.
    std::string folder = "C:\\" + std::string(c.length - 3, 'f');
    // Replaces the last letter and adds nothing, so the folder keeps the length given in the row.
    if (c.trailingBackslash) folder.back() = '\\';
    const std::string prefix = c.trailingBackslash ? folder : folder + "\\";
    // The host answers for any length, so only the probe's own limit refuses.
    host::AttachVersionInfo(prefix + "tavo.exe", 0x00050000, 0, "Tavo");
    host::AttachVersionInfo(prefix + "tavojpn.nls", 0x00010000, 0, std::nullopt);
    SetupConfig config;
    config.checkLanguage = c.checkLanguage;
    const InstalledProduct product = ProductAt(folder);
    // ProductAt cuts a folder that is too long for the array, and the case would then test another
    // length than its row says.
    ASSERT_EQ(std::strlen(product.programFolder), c.length);
    EXPECT_EQ(CheckInstalledVersion(product, config), c.ok);
  }
}

TEST_F(ProbeTest, FolderWithoutTerminatingZeroIsRefused) {
  InstalledProduct product;
  // Leaves no 0 anywhere in the array. The search for the end of the text has to stop at the
  // array's size and refuse, since reading on would leave the array.
  std::memset(product.programFolder, 'z', sizeof product.programFolder);
  EXPECT_FALSE(CheckInstalledVersion(product, SetupConfig{}));
}

// --- Found and checked together --------------------------------------------

TEST_F(ProbeTest, FoundProgramIsTheOneChecked) {
  // The search cuts the last part off the registry path and the check puts tavo.exe back, so the
  // two have to agree on who supplies the backslash between them. With the NT key alone set, the
  // fallback is covered as well.
  host::SetRegistryString(kNtKey, "", "C:\\Program Files\\Tavo\\tavo.exe");
  host::AttachVersionInfo("C:\\Program Files\\Tavo\\tavo.exe", 0x00050005, 0x000A0014, "Tavo");
  InstalledProduct product;
  ASSERT_TRUE(FindInstalledProduct(product));
  // One value for both bounds lets a single packed version through, here that of 5.5.10.20.
  SetupConfig config = Bounds(0x05050A14, 0x05050A14);
  config.productName = "Tavo";
  EXPECT_TRUE(CheckInstalledVersion(product, config));

  // From the INI file, with the folder given with its backslash.
  Reset();
  WriteIni("[Info]\nPath=D:\\Old Tavo\\\n");
  UseWindowsFolder();
  host::SetSystemMajorVersion(3);
  host::AttachVersionInfo("D:\\Old Tavo\\tavo.exe", 0x00050005, 0x000A0014, "Tavo");
  // product still holds the folder found in the registry, so the comparison below also shows that
  // the second search replaced it.
  ASSERT_TRUE(FindInstalledProduct(product));
  EXPECT_STREQ(product.programFolder, "D:\\Old Tavo\\");
  // The folder keeps the backslash from the INI file, and the check must build the path without
  // adding another.
  EXPECT_TRUE(CheckInstalledVersion(product, config));
}

// --- What both builds share, and the host's stand-ins -----------------------

TEST(KeepProductName, EndsAtTheZeroOrTheLimitAndKeepsLongNamesWhole) {
  // limit is the number of bytes that belong to text, a closing 0 included where there is one. The
  // strings with a 0 are built with an explicit length: std::string("Tavo", 5) takes in the
  // literal's own 0, and without a length the text would end at the first one.
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string productName;
  };
  // Longer than any fixed buffer a version block's strings would suggest.
  const std::string longName(1000, 'n');
  const std::vector<Case> cases = {
      {"ends at its 0", std::string("Tavo\0Pro", 9), 9, "Tavo"},
      {"ends at the limit", "Tavo Pro", 4, "Tavo"},
      {"limit counts the 0", std::string("Tavo", 5), 5, "Tavo"},
      {"empty", std::string(1, '\0'), 1, ""},
      {"no characters at all", "", 0, ""},
      {"a long name, whole", longName + '\0', longName.size() + 1, longName},
      {"a long name without its 0", longName, longName.size(), longName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FileVersion version;
    // The new name has to replace an earlier one and not be added to it.
    version.productName = "earlier";
    platform::KeepProductName(version, c.text.data(), c.limit);
    // Set for an empty name too, so a file with an empty name can be told from a file without any.
    EXPECT_TRUE(version.hasProductName);
    EXPECT_EQ(version.productName, c.productName);
  }
}

// The value is 10 characters and a 0, so 11 bytes. This read refuses a value larger than the room
// and hands over no part of it; cutting to fit is what ReadRegistryString does.
TEST_F(ProbeTest, HostRegistryHandsOverValuesThatFit) {
  host::SetRegistryValue("Software\\T", "", Sz("0123456789"));
  host::CreateRegistryKey("Software\\Empty");
  struct Case {
    const char* name;
    const char* subkey;
    const char* value;
    std::uint32_t room;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"room to spare", "Software\\T", "", 32, true},
      {"exactly the room", "Software\\T", "", 11, true},
      {"one byte short", "Software\\T", "", 10, false},
      {"names without regard to case", "SOFTWARE\\t", "", 32, true},
      {"another value", "Software\\T", "Other", 32, false},
      {"key without values", "Software\\Empty", "", 32, false},
      {"missing key", "Software\\None", "", 32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0xEE does not occur in the value, so a partial write by a refused read would show.
    Bytes data(c.room, 0xEE);
    // Starts with a wrong size, so the 11 found after a successful read must come from the call.
    // After a refusal the size is not looked at.
    std::uint32_t size = 0xFFFF;
    EXPECT_EQ(platform::ReadMachineRegistryValue(c.subkey, c.value, data.data(), c.room, size),
              c.ok);
    if (c.ok) {
      EXPECT_EQ(size, 11u);
      EXPECT_EQ(Bytes(data.begin(), data.begin() + size), Sz("0123456789"));
    } else {
      EXPECT_EQ(data, Bytes(c.room, 0xEE)) << "nothing written";
    }
  }
}

// In the text below the literal is split before its last letter, because a hex escape takes in all
// the hex digits that follow and would swallow the e.
TEST_F(ProbeTest, HostIniTextCopiesAndCutsLikeTheSystem) {
  // "Größe" is 7 bytes in UTF-8: a cut keeps whole characters.
  WriteIni("[Info]\nPath = \"C:\\Quoted\"  \nName=abcdefgh\nWord=Gr\xC3\xB6\xC3\x9F" "e\n");
  UseWindowsFolder();
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* file;
    std::uint32_t size;
    std::string text;
  };
  // size includes the closing 0. With size 5 there are 4 bytes for text: G, r and the two bytes of
  // the third letter. With size 7 there are 6, so the next two-byte letter fits as well.
  const std::vector<Case> cases = {
      {"cut to size - 1", "Info", "Name", "Tavo.ini", 6, "abcde"},
      {"quotes and blanks go, names match without regard to case", "INFO", "path", "Tavo.ini",
       32, "C:\\Quoted"},
      {"missing key", "Info", "None", "Tavo.ini", 32, ""},
      {"a cut keeps whole characters", "Info", "Word", "Tavo.ini", 5, "Gr\xC3\xB6"},
      {"a character that fits whole", "Info", "Word", "Tavo.ini", 7, "Gr\xC3\xB6\xC3\x9F"},
      {"one byte of room", "Info", "Name", "Tavo.ini", 1, ""},
      // A name with a folder is not looked for in the Windows folder.
      {"elsewhere", "Info", "Name", "C:\\Elsewhere\\Tavo.ini", 32, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has one byte more than the call is told of, as a guard behind the buffer.
    std::vector<char> out(c.size + 1, '#');
    // The result is the number of bytes copied, without the closing 0. It is 0 for a missing key
    // or file, and also when there is room for the 0 alone.
    EXPECT_EQ(platform::ReadIniText(c.file, c.section, c.key, out.data(), c.size), c.text.size());
    EXPECT_EQ(std::string(out.data()), c.text);
    EXPECT_EQ(out[c.size], '#') << "nothing written past size";
  }
  char untouched = '#';
  // With size 0 there is no room even for the closing 0, so the call may not write at all.
  EXPECT_EQ(platform::ReadIniText("Tavo.ini", "Info", "Name", &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

}  // namespace
