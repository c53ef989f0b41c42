// The version information resource: what the resource compiler writes is
// read as it means, what the packer builds is what the resource compiler
// would write, and damage is refused with a message, never a crash.
#include "packer/version_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "packer/image_builder.h"
#include "test_support.h"

namespace {

using tavo::packer::BuildVersionInfo;
using tavo::packer::FindVersionString;
using tavo::packer::PackError;
using tavo::packer::ParseVersionNumbers;
using tavo::packer::ReadVersionInfo;
using tavo::packer::SetVersionString;
using tavo::packer::VersionInfo;
using tavo::packer::VersionNumbers;
using tavo::packer::VersionText;
using tavo_test::Bytes;
using Strings = std::vector<std::pair<std::string, std::string>>;

std::uint16_t Word(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}
// The high word is widened before the shift: a 16-bit value is otherwise promoted to int, where
// shifting 0x8000 or more by 16 reaches the sign bit.
std::uint32_t Dword(const Bytes& bytes, std::size_t at) {
  return Word(bytes, at) | std::uint32_t{Word(bytes, at + 2)} << 16;
}

// The data of the first RT_VERSION resource of a .res file, the resource
// compiler's output: each resource is a header (data size, header size,
// type, name, ...) followed by its data, each on a 4-byte boundary.
Bytes VersionResourceOf(const Bytes& res) {
  for (std::size_t at = 0; at + 12 <= res.size();) {
    const std::uint32_t dataSize = Dword(res, at);
    const std::uint32_t headerSize = Dword(res, at + 4);
    const std::size_t data = at + headerSize;
    if (Word(res, at + 8) == 0xFFFF && Word(res, at + 10) == 16)
      return Bytes(res.begin() + data, res.begin() + data + dataSize);
    // Rounded up to the next multiple of 4: an end at 69 gives (69 + 3) & ~3 = 72, one at 72
    // stays. An entry without data, such as the empty one that opens a .res file, is stepped over
    // by its header size alone.
    at = (data + dataSize + 3) & ~std::size_t{3};
  }
  throw std::runtime_error("no version resource in the .res file");
}

Bytes Fixture(const std::string& name) {
  const std::string folder = std::string(TAVO_TESTS_DIR) + "/fixtures/version/";
  return VersionResourceOf(tavo_test::ReadFileBytes(folder + name));
}

void ExpectSame(const VersionInfo& expected, const VersionInfo& actual) {
  EXPECT_EQ(expected.fileVersion, actual.fileVersion);
  EXPECT_EQ(expected.productVersion, actual.productVersion);
  EXPECT_EQ(expected.language, actual.language);
  EXPECT_EQ(expected.codePage, actual.codePage);
  EXPECT_EQ(expected.strings, actual.strings);
}

// A block of the resource, written here independently of the packer: the
// header, the key with its zero, padding, the value, then the children,
// each on a 4-byte boundary of the resource, then zerosAfter zero bytes.
// wLength covers everything but the padding after the last child.
struct TestBlock {
  std::uint16_t valueLength = 0;
  std::uint16_t type = 1;
  std::u16string key;
  Bytes value;
  std::vector<TestBlock> children;
  std::size_t zerosAfter = 0;
};

// Aligns to the start of out, so a resource must begin at offset 0 of its own buffer.
void Pad(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}
void Put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Depth first: a block writes its header with wLength still 0, then key, value and children, and
// fills in the length once its end is known. The leading Pad comes before start, so those zeros
// count in the parent's length and not in the block's own.
void Write(Bytes& out, const TestBlock& block) {
  Pad(out);
  const std::size_t start = out.size();
  Put16(out, 0);
  Put16(out, block.valueLength);
  Put16(out, block.type);
  for (const char16_t c : block.key) Put16(out, c);
  Put16(out, 0);
  // The header takes 6 bytes and a key of n characters 2n + 2, so an odd n needs two zeros here:
  // key "K" ends at 10 and the value starts at 12. This padding counts in wLength even when no
  // value or child follows.
  Pad(out);
  out.insert(out.end(), block.value.begin(), block.value.end());
  for (const TestBlock& child : block.children) Write(out, child);
  out.resize(out.size() + block.zerosAfter, 0);
  const std::size_t length = out.size() - start;
  out[start] = static_cast<std::uint8_t>(length);
  out[start + 1] = static_cast<std::uint8_t>(length >> 8);
}

Bytes Text(std::u16string_view text, bool zero = true) {
  Bytes bytes;
  for (const char16_t c : text) Put16(bytes, c);
  if (zero) Put16(bytes, 0);
  return bytes;
}

Bytes FixedPart(std::uint32_t signature = 0xFEEF04BD) {
  Bytes bytes(52, 0);
  const std::uint32_t words[] = {signature, 0x10000, 0x00010002, 0x00030004, 0x00050006, 0x00070008};
  for (std::size_t i = 0; i < std::size(words); ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  return bytes;
}

TestBlock String(std::u16string key, std::u16string_view value) {
  // size() + 1 counts the zero that Text adds: u"de" has wValueLength 3 and a value of 6 bytes.
  return {static_cast<std::uint16_t>(value.size() + 1), 1, std::move(key), Text(value), {}, 0};
}

TestBlock Root(std::vector<TestBlock> children, Bytes fixed = FixedPart()) {
  // Taken before fixed is moved from below. The root's value is binary, so its length is in bytes:
  // 52 by default, 0 when a test passes no fixed part.
  const auto size = static_cast<std::uint16_t>(fixed.size());
  return {size, 0, u"VS_VERSION_INFO", std::move(fixed), std::move(children), 0};
}

TestBlock StringFileInfo(std::u16string tableKey, std::vector<TestBlock> strings) {
  return {0, 1, u"StringFileInfo", {}, {{0, 1, std::move(tableKey), {}, std::move(strings), 0}}, 0};
}

TestBlock VarFileInfo(std::uint16_t language, std::uint16_t codePage) {
  Bytes pair;
  Put16(pair, language);
  Put16(pair, codePage);
  return {0, 1, u"VarFileInfo", {}, {{4, 0, u"Translation", pair, {}, 0}}, 0};
}

Bytes Resource(const TestBlock& root) {
  Bytes out;
  Write(out, root);
  return out;
}

TEST(VersionResource, ReadsWhatTheResourceCompilerWrites) {
  const VersionInfo info = ReadVersionInfo(Fixture("product.res"));
  // Typed in here and not taken from the builder, so a mistake shared by reader and builder cannot
  // hide. The empty comment must come back as an entry, not be dropped.
  VersionInfo expected;
  expected.fileVersion = {2, 5, 0, 1234};
  expected.productVersion = {2, 5, 65535, 0};
  expected.language = 0x0407;
  expected.codePage = 1252;
  expected.strings = {{"CompanyName", "Beispiel GmbH"},
                      {"FileDescription", "Einrichtung für Grüne Wiese"},
                      {"FileVersion", "2.5.0.1234"},
                      {"Comments", ""},
                      {"LegalCopyright", "© 2024 Beispiel GmbH"},
                      {"OriginalFilename", "Setup.exe"},
                      {"ProductName", "Grüne Wiese"},
                      {"ProductVersion", "2.5"}};
  ExpectSame(expected, info);
}

TEST(VersionResource, BuildsWhatTheResourceCompilerWrites) {
  // built.rc holds the same numbers and strings.
  VersionInfo info;
  info.fileVersion = {1, 2, 3, 4};
  info.productVersion = {1, 2, 0, 0};
  info.language = 0x041D;
  info.codePage = 1200;
  info.strings = {{"CompanyName", "Exempel AB"}, {"FileDescription", "Grön äng Installer"},
                  {"FileVersion", "1.2.3.4"},    {"ProductName", "Grön äng"},
                  {"X", "odd"},                  {"ProductVersion", "1.2"}};
  const Bytes built = BuildVersionInfo(info);
  // Byte for byte, so order, padding and lengths must all agree with the resource compiler's,
  // which reading back alone would not prove.
  EXPECT_EQ(Fixture("built.res"), built);
  ExpectSame(info, ReadVersionInfo(built));
}

TEST(VersionResource, BuildThenReadGivesTheSame) {
  VersionInfo plain;
  VersionInfo full;
  full.fileVersion = {65535, 65535, 65535, 65535};
  full.productVersion = {0, 1, 0, 1};
  full.language = 0;
  full.codePage = 0;
  full.strings = {{"A", ""},                                  // odd key, empty value
                  {"Comments", std::string(3000, 'x')},       // long
                  {"ProductName", "Ünïcödé \xF0\x9F\x8C\xB1"},  // beyond the BMP: a surrogate pair
                  {"productname", "a second spelling is kept as given"}};
  VersionInfo german;
  german.language = 0x0407;
  german.codePage = 1252;
  german.strings = {{"ProductVersion", "2.0 beta"}};
  for (const VersionInfo* info : {&plain, &full, &german}) {
    const Bytes built = BuildVersionInfo(*info);
    EXPECT_EQ(built, BuildVersionInfo(*info));
    // The first word is the root's wLength. It equals the size only if no padding is left behind
    // the last child.
    EXPECT_EQ(built.size(), Word(built, 0));
    ExpectSame(*info, ReadVersionInfo(built));
  }
  // The string table's key: language and code page in upper-case hex.
  const Bytes built = BuildVersionInfo(german);
  const Bytes key = Text(u"040704E4");
  EXPECT_NE(std::search(built.begin(), built.end(), key.begin(), key.end()), built.end());
}

TEST(VersionResource, ToleratesWhatProgramsContain) {
  struct Case {
    const char* name;
    Bytes resource;
    Strings strings;
    std::uint16_t language, codePage;
  };
  // Appended after the lengths are fixed, so these zeros lie beyond the root's wLength.
  const auto withZeros = [](Bytes bytes, std::size_t count) {
    bytes.resize(bytes.size() + count, 0);
    return bytes;
  };
  // In the second case 12 is the byte count of Wiese and its zero; read as characters it would
  // mean 24 bytes, 12 past the block, so the reader has to stop at the block's end. The first
  // string table wins over a second one and over Translation: the language is 0x0407, not 0x0409.
  // Translation decides when there is no string table, and an unknown neighbour such as Other is
  // passed over.
  const Case cases[] = {
      {"values without their zero, wValueLength without it too",
       Resource(Root({StringFileInfo(u"040904B0", {{5, 1, u"ProductName", Text(u"Wiese", false), {}, 0},
                                                  {3, 1, u"B", Text(u"abc", false), {}, 0}})})),
       {{"ProductName", "Wiese"}, {"B", "abc"}}, 0x0409, 0x04B0},
      {"wValueLength in bytes",
       Resource(Root({StringFileInfo(u"040904B0", {{12, 1, u"ProductName", Text(u"Wiese"), {}, 0}})})),
       {{"ProductName", "Wiese"}}, 0x0409, 0x04B0},
      {"an empty value stored as no value at all",
       Resource(Root({StringFileInfo(u"040904B0", {{0, 1, u"Comments", {}, {}, 0}, String(u"Z", u"z")})})),
       {{"Comments", ""}, {"Z", "z"}}, 0x0409, 0x04B0},
      {"zeros after the last children and after the resource",
       withZeros(Resource(Root({{0, 1, u"StringFileInfo", {},
                                 {{0, 1, u"040904b0", {}, {String(u"Odd", u"xy")}, 2}}, 8}})),
                 8),
       {{"Odd", "xy"}}, 0x0409, 0x04B0},
      {"VarFileInfo first, a second string table left out",
       Resource(Root({VarFileInfo(0x0409, 1200),
                      {0, 1, u"StringFileInfo", {},
                       {{0, 1, u"040704E4", {}, {String(u"K", u"de")}, 0},
                        {0, 1, u"040904B0", {}, {String(u"K", u"en")}, 0}},
                       0}})),
       {{"K", "de"}}, 0x0407, 0x04E4},
      {"no string table: the language from Translation",
       Resource(Root({{0, 1, u"VarFileInfo", {},
                       {{4, 0, u"Other", {1, 0, 2, 0}, {}, 0}, VarFileInfo(0x0411, 932).children[0]},
                       0}})),
       {}, 0x0411, 932},
      {"keys in another case", Resource({52, 0, u"vs_version_info", FixedPart(),
                                         {StringFileInfo(u"040904B0", {String(u"K", u"v")})}, 0}),
       {{"K", "v"}}, 0x0409, 0x04B0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VersionInfo info;
    ASSERT_NO_THROW(info = ReadVersionInfo(c.resource));
    EXPECT_EQ((VersionNumbers{1, 2, 3, 4}), info.fileVersion);
    EXPECT_EQ((VersionNumbers{5, 6, 7, 8}), info.productVersion);
    EXPECT_EQ(c.strings, info.strings);
    EXPECT_EQ(c.language, info.language);
    EXPECT_EQ(c.codePage, info.codePage);
  }
  // Without a fixed part the numbers are 0.
  const VersionInfo bare = ReadVersionInfo(Resource(Root({}, {})));
  EXPECT_EQ(VersionNumbers{}, bare.fileVersion);
  EXPECT_TRUE(bare.strings.empty());
}

TEST(VersionResource, RefusesDamage) {
  const Bytes good = BuildVersionInfo(ReadVersionInfo(Fixture("product.res")));
  const auto changed = [&good](std::size_t at, std::uint16_t value) {
    Bytes bytes = good;
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
    return bytes;
  };
  // Header 6 and key 32 make 38, padded to 40; the fixed part of 52 ends at 92. The StringFileInfo
  // block adds 6 for its header and 30 for its key, which is 36 and needs no padding, so its first
  // table starts at 128.
  constexpr std::size_t kFirstChild = 92;  // StringFileInfo, after the root's header, key and fixed part
  constexpr std::size_t kFirstTable = kFirstChild + 36;
  // Bytes appended after building lie outside the root's length, where they would not count as a
  // child; raising the length brings them in.
  const auto withLength = [](Bytes bytes) {  // the root's wLength made to cover every byte
    bytes[0] = static_cast<std::uint8_t>(bytes.size());
    bytes[1] = static_cast<std::uint8_t>(bytes.size() >> 8);
    return bytes;
  };
  Bytes unterminatedKey = Resource(Root({}));
  // 6 header bytes and 3 characters of 2 bytes make 12, so the block ends exactly where the key's
  // zero should stand.
  Put16(unterminatedKey, 12);  // wLength: the header and three characters, no zero
  Put16(unterminatedKey, 0);
  Put16(unterminatedKey, 1);
  for (const char16_t c : std::u16string_view(u"Str")) Put16(unterminatedKey, c);
  // StringFileInfo two bytes off the 4-byte boundary.
  Bytes misaligned = Resource(Root({}));
  // The root ends at 92, a multiple of 4, so the reader looks for a child there and finds a length
  // of 0; the real block starts at 94.
  misaligned.resize(misaligned.size() + 2, 0);
  const Bytes child = Resource(StringFileInfo(u"040904B0", {String(u"K", u"v")}));
  misaligned.insert(misaligned.end(), child.begin(), child.end());
  Bytes translation = Resource(Root({VarFileInfo(0x0409, 1200)}));
  const Bytes translationKey = Text(u"Translation");
  // The key follows a header of 6 bytes, so going back 6 from where it is found gives the block's
  // start; wValueLength sits 2 bytes in. It is made to claim 40 where the value has 4.
  const std::size_t translationBlock =
      std::search(translation.begin(), translation.end(), translationKey.begin(), translationKey.end()) -
      translation.begin() - 6;
  translation[translationBlock + 2] = 40;  // wValueLength
  // Each message is a fragment that has to occur in the error, so that a case refused for some
  // other reason still fails.
  const struct {
    const char* name;
    Bytes resource;
    const char* message;
  } cases[] = {
      {"empty", {}, "less than one block"},
      {"root longer than the data", changed(0, static_cast<std::uint16_t>(good.size() + 4)),
       "past the end of the resource"},
      {"root of length 0", changed(0, 0), "too short for its header"},
      {"another resource", Resource({0, 0, u"VS_VERSION_INFX", {}, {}, 0}),
       "does not start with VS_VERSION_INFO"},
      {"bad signature", Resource(Root({}, FixedPart(0xFEEF04BC))), "signature 0xFEEF04BD"},
      {"fixed part too short", changed(2, 40), "fixed part is 40 bytes"},
      {"fixed part of 44 bytes", Resource(Root({}, Bytes(44, 0))), "fixed part is 44 bytes"},
      {"fixed part past the end", [&] {
         // 52 is the right size, so a check of the size alone passes, but the root ends at 40
         // bytes with no value in it: only a check against the end can refuse this.
         Bytes bytes = Resource(Root({}, {}));
         bytes[2] = 52;
         return bytes;
       }(), "fixed part runs past"},
      {"child past its parent", changed(kFirstChild, static_cast<std::uint16_t>(good.size())),
       "past the end of its parent"},
      {"table past its parent", changed(kFirstTable, 0x2000), "past the end of its parent"},
      {"key without its zero", withLength(unterminatedKey), "no terminating zero"},
      {"misaligned child", withLength(misaligned), "too short for its header"},
      {"table key not hex", Resource(Root({StringFileInfo(u"0409XYZ0", {})})),
       "not a language and code page"},
      {"table key too short", Resource(Root({StringFileInfo(u"0409", {})})), "not a language and code page"},
      {"translation past its block", translation, "Translation value runs past"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadVersionInfo(c.resource);
      ADD_FAILURE() << "accepted";
    } catch (const PackError& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos) << failure.what();
    }
  }
}

// Every prefix and every byte changed in three ways, of what the resource
// compiler wrote and of what the packer builds: each is read or refused,
// never read outside the data (the sanitizer builds check that).
TEST(VersionResource, DamagedBytesAreReadOrRefused) {
  const Bytes compiled = Fixture("product.res");
  for (const Bytes& good : {compiled, BuildVersionInfo(ReadVersionInfo(compiled))}) {
    std::size_t refused = 0;
    // Only PackError counts as a refusal; any other exception leaves the lambda and fails the
    // test.
    const auto attempt = [&refused](const Bytes& bytes) {
      try {
        ReadVersionInfo(bytes);
      } catch (const PackError&) {
        ++refused;
      }
    };
    // Each prefix is a copy of exactly its size, so a read one byte too far leaves the data and a
    // sanitizer can see it.
    for (std::size_t size = 0; size < good.size(); ++size)
      attempt(Bytes(good.begin(), good.begin() + size));
    for (std::size_t at = 0; at < good.size(); ++at) {
      const std::uint8_t flipped = good[at] ^ 0x80;
      // 0 and 0xFF push a length to its extremes, the flipped top bit moves the byte by 128. Some
      // changes do no harm, for example 0 over a byte that was 0 already, so the count below sets
      // only a lower bound.
      for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{0xFF}, flipped}) {
        Bytes bytes = good;
        bytes[at] = value;
        attempt(bytes);
      }
    }
    EXPECT_GE(refused, good.size());  // every prefix cuts the root short
  }
}

TEST(VersionResource, RefusesWhatItCannotBuild) {
  // Strings with a zero inside are built with a length, as a plain literal would stop at the zero.
  // 0xC3 opens a two-byte character that "(" cannot complete; its empty message matches any text,
  // so there only the refusal is checked. Two values of 20000 characters take 40002 bytes each
  // with their zeros and would fit singly, but make 80004 together, over the 65535 that wLength
  // can hold.
  const struct {
    const char* name;
    Strings strings;
    const char* message;
  } cases[] = {
      {"empty key", {{"", "x"}}, "needs a key"},
      {"zero in a key", {{std::string("A\0B", 3), "x"}}, "key holds a zero character"},
      {"zero in a value", {{"A", std::string("x\0y", 3)}}, "\"A\" holds a zero character"},
      {"value no UTF-8", {{"A", "\xC3("}}, ""},
      {"too long in all", {{"A", std::string(20000, 'x')}, {"B", std::string(20000, 'y')}}, "at most 65535"},
      {"one value too long", {{"A", std::string(70000, 'x')}}, "too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VersionInfo info;
    info.strings = c.strings;
    try {
      BuildVersionInfo(info);
      ADD_FAILURE() << "built";
    } catch (const PackError& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos) << failure.what();
    }
  }
}

// Windows finds version strings without regard to the case of ASCII
// letters, so the packer may neither miss "productname" nor add a second
// ProductName that Windows would never show.
TEST(VersionStrings, FindAndSetIgnoreTheCaseOfLetters) {
  VersionInfo info;
  info.strings = {{"ProductName", "Wiese"}, {"Comments", ""}};
  ASSERT_NE(FindVersionString(info, "PRODUCTNAME"), nullptr);
  EXPECT_EQ("Wiese", *FindVersionString(info, "productname"));
  // One letter short or one too many: only the whole name may match, not a prefix.
  EXPECT_EQ(nullptr, FindVersionString(info, "ProductNam"));
  EXPECT_EQ(nullptr, FindVersionString(info, "ProductNames"));

  // An existing string gets the new value but keeps its place and its own spelling, ProductName; a
  // name not yet there goes to the end as given.
  SetVersionString(info, "productNAME", "Green");
  SetVersionString(info, "CompanyName", "Example");
  EXPECT_EQ((Strings{{"ProductName", "Green"}, {"Comments", ""}, {"CompanyName", "Example"}}), info.strings);
}

TEST(VersionNumbers, ParsesOneToFourNumbers) {
  // Parts left out count as 0. Leading zeros are accepted, so 00065535 is 65535: the limit is on
  // the value, not on the digits. Twenty nines exceed even 64 bits, so the parser has to refuse
  // before its sum wraps round. Signs, blanks, empty parts and a fifth number are refused.
  const struct {
    const char* text;
    std::optional<VersionNumbers> numbers;
  } cases[] = {
      {"1", VersionNumbers{1, 0, 0, 0}},
      {"1.2", VersionNumbers{1, 2, 0, 0}},
      {"1.2.3", VersionNumbers{1, 2, 3, 0}},
      {"1.2.3.4", VersionNumbers{1, 2, 3, 4}},
      {"65535.0.00065535.0", VersionNumbers{65535, 0, 65535, 0}},
      {"0", VersionNumbers{}},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1.", std::nullopt},
      {".1", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"65536", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,2", std::nullopt},
      {"1.2b", std::nullopt},
      {"v1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.numbers, ParseVersionNumbers(c.text));
  }
  const VersionNumbers numbers{10, 0, 65535, 7};
  // VersionText writes all four numbers, zeros included, so its result parses back to the same
  // value.
  EXPECT_EQ("10.0.65535.7", VersionText(numbers));
  EXPECT_EQ(numbers, ParseVersionNumbers(VersionText(numbers)));
}

}  // namespace
