/*
 * Parses a version resource into a VersionInfo and serialises one back, both as a tree of nested,
 * length-prefixed blocks. Reading goes top down: ReadBlock checks one header against its parent's
 * limit, ReadChildren walks the siblings, and the helpers for strings and translation pick out
 * what is kept. Building goes through BlockWriter, where a Begin and its End enclose the children
 * and the length is filled in last. Offsets on both sides count from the start of the resource, so
 * alignment agrees. Structural errors surface as PackError, and the remaining functions look up,
 * change, parse and format the values.
 */
#include "packer/version_resource.h"

#include <algorithm>

#include "packer/image_builder.h"
#include "packer/little_endian.h"
#include "packer/utf16_text.h"
#include "payload/image_format.h"

namespace tavo::packer {
namespace {

// Every block of the resource has the same form: wLength (the block with
// its children, without padding after the last), wValueLength, wType (1 for
// text, 0 for binary), a zero-terminated UTF-16 key, padding to 4 bytes, the
// value, padding to 4 bytes, the children. Offsets are aligned from the
// resource's start, which Windows keeps aligned.
constexpr std::size_t kBlockHeaderSize = 6;
constexpr std::uint16_t kBinary = 0;
constexpr std::uint16_t kText = 1;
// Thirteen 32-bit fields, the number of Put32 calls BuildVersionInfo makes for this part.
constexpr std::size_t kFixedInfoSize = 52;
constexpr std::uint32_t kFixedSignature = 0xFEEF04BDu;
constexpr std::uint32_t kFixedStructVersion = 0x00010000u;
constexpr std::uint32_t kFileFlagsMask = 0x3F;  // VS_FFI_FILEFLAGSMASK
constexpr std::uint32_t kFileOs = 0x00040004u;  // VOS_NT_WINDOWS32
constexpr std::uint32_t kFileType = 1;          // VFT_APP
// The largest length the 16-bit wLength field can hold.
constexpr std::size_t kMaxBlockSize = 0xFFFF;

constexpr std::u16string_view kRootKey = u"VS_VERSION_INFO";
constexpr std::u16string_view kStringFileInfoKey = u"StringFileInfo";
constexpr std::u16string_view kVarFileInfoKey = u"VarFileInfo";
constexpr std::u16string_view kTranslationKey = u"Translation";

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

[[noreturn]] void Damaged(const std::string& why) {
  throw PackError("the version information is damaged: " + why);
}

// Changes A to Z only; other characters, accented letters included, come back as they are and must
// match exactly.
template <typename Char>
Char AsciiLower(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

// Windows compares keys so, at every level.
template <typename Char>
bool SameKey(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  return std::ranges::equal(a, b, [](Char x, Char y) { return AsciiLower(x) == AsciiLower(y); });
}

// One parsed header. The positions are offsets into the whole resource, not into the parent, and
// the key is a copy that does not depend on the data.
struct Block {
  std::size_t start = 0, end = 0;  // end: start + wLength
  std::uint16_t valueLength = 0, type = 0;
  std::u16string key;
  std::size_t value = 0;  // after the key's padding, at most end

  // Where the children start: after the value, whose wValueLength counts
  // characters in a text block and bytes in a binary one.
  std::size_t Children() const {
    // A wValueLength of 4 covers 8 bytes in a text block but 4 in a binary one.
    const std::size_t valueEnd = value + std::size_t{valueLength} * (type == kText ? 2 : 1);
    if (valueEnd > end)
      Damaged("the value of block \"" + Utf8FromUtf16(key) + "\" runs past the block's end");
    // Rounding up may step past end when there are no children; the loop in ReadChildren then does
    // not run.
    return Align4(valueEnd);
  }
};

// The text from `from` up to its terminating zero or to `end`.
std::u16string TextAt(std::span<const std::uint8_t> data, std::size_t from, std::size_t end) {
  std::u16string text;
  // Steps in whole 16-bit units, so an odd last byte before end is ignored. The caller must pass
  // an end that lies within data.
  for (std::size_t at = from; at + 2 <= end; at += 2) {
    const char16_t c = Le16(data, at);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// Checks the block against limit, the end of its parent or of the resource, before trusting its
// length. at must not exceed limit, because the subtraction is unsigned. For the key "Translation"
// at offset 0, the header and the 12 characters with the zero end at 30, so the value starts at
// 32.
Block ReadBlock(std::span<const std::uint8_t> data, std::size_t at, std::size_t limit) {
  const std::string where = "the block at offset " + std::to_string(at);
  if (limit - at < kBlockHeaderSize) Damaged(where + " has no room for its header");
  Block block;
  block.start = at;
  const std::size_t length = Le16(data, at);
  // The least is 8 bytes: the header and the zero of an empty key. This also makes ReadChildren
  // advance with every block it reads.
  if (length < kBlockHeaderSize + 2)
    Damaged(where + " has a length of " + std::to_string(length) + " bytes, too short for its header");
  if (length > limit - at)
    Damaged(where + " has a length of " + std::to_string(length) + " bytes, past the end of " +
            (at == 0 ? "the resource" : "its parent block"));
  block.end = at + length;
  block.valueLength = Le16(data, at + 2);
  block.type = Le16(data, at + 4);
  block.key = TextAt(data, at + kBlockHeaderSize, block.end);
  // TextAt stops at a zero or at the block's end alike. Counting one more character for the zero
  // puts keyEnd past the end exactly when the zero was not there.
  const std::size_t keyEnd = at + kBlockHeaderSize + 2 * (block.key.size() + 1);
  if (keyEnd > block.end) Damaged("the key of " + where + " has no terminating zero within the block");
  // A block without a value may end right after its key, before the padding. With the key "a" and
  // a length of 10, alignment would give 12, so the offset is held at 10.
  block.value = std::min(Align4(keyEnd), block.end);
  return block;
}

// The child blocks of parent from `from` on, each on the next 4-byte
// boundary after the one before. Zeros after the last child are padding.
std::vector<Block> ReadChildren(std::span<const std::uint8_t> data, const Block& parent, std::size_t from) {
  std::vector<Block> children;
  for (std::size_t at = from; at < parent.end; at = Align4(children.back().end)) {
    // This test has to come before ReadBlock, which would take the zero padding for a block of
    // length 0 and reject it.
    if (std::all_of(data.begin() + at, data.begin() + parent.end, [](std::uint8_t b) { return b == 0; }))
      break;
    children.push_back(ReadBlock(data, at, parent.end));
  }
  return children;
}

// Both callers pass four digits, so the result fits 16 bits. On failure value may already hold
// part of the number.
bool ParseHex4(std::u16string_view digits, std::uint16_t& value) {
  value = 0;
  for (const char16_t c : digits) {
    const char16_t lower = AsciiLower(c);
    if (c >= '0' && c <= '9') {
      value = static_cast<std::uint16_t>(value * 16 + (c - '0'));
    } else if (lower >= 'a' && lower <= 'f') {
      value = static_cast<std::uint16_t>(value * 16 + (lower - 'a' + 10));
    } else {
      return false;
    }
  }
  return true;
}

void ReadStringTable(std::span<const std::uint8_t> data, const Block& table, VersionInfo& info) {
  // The size is tested first, so both substr calls stay within the key and each half has four
  // digits. "040904B0" gives language 0x0409 and code page 0x04B0, which is 1200.
  if (table.key.size() != 8 || !ParseHex4(std::u16string_view(table.key).substr(0, 4), info.language) ||
      !ParseHex4(std::u16string_view(table.key).substr(4), info.codePage))
    Damaged("the string table's key \"" + Utf8FromUtf16(table.key) +
            "\" is not a language and code page in 8 hex digits");
  // A string's value is read up to its zero or its block's end, since
  // wValueLength is counted in characters by some writers, in bytes by
  // others, and left 0 for an empty value by others again.
  for (const Block& text : ReadChildren(data, table, table.Children()))
    info.strings.emplace_back(Utf8FromUtf16(text.key), Utf8FromUtf16(TextAt(data, text.value, text.end)));
}

// The first language and code page of the Translation value, if any.
bool ReadTranslation(std::span<const std::uint8_t> data, const Block& varFileInfo, VersionInfo& info) {
  for (const Block& var : ReadChildren(data, varFileInfo, varFileInfo.Children())) {
    if (!SameKey<char16_t>(var.key, kTranslationKey)) continue;
    // The length is taken as bytes here whatever wType says, unlike in Children().
    if (var.value + var.valueLength > var.end) Damaged("the Translation value runs past its block's end");
    // Less than one pair counts as no translation rather than as damage, and later Translation
    // blocks in this parent are not tried.
    if (var.valueLength < 4) return false;
    info.language = Le16(data, var.value);
    info.codePage = Le16(data, var.value + 2);
    return true;
  }
  return false;
}

std::uint32_t High(const VersionNumbers& n) { return std::uint32_t{n[0]} << 16 | n[1]; }
std::uint32_t Low(const VersionNumbers& n) { return std::uint32_t{n[2]} << 16 | n[3]; }

// Appends blocks to one growing buffer. Calls must nest: a child is ended before its next sibling
// begins and before its parent ends, since End measures up to the current end of the buffer.
// Positions are kept as offsets because growth may move the bytes.
class BlockWriter {
 public:
  // Starts a block on the next 4-byte boundary and ends its key's padding;
  // returns where it starts, for End.
  std::size_t Begin(std::uint16_t valueLength, std::uint16_t type, std::u16string_view key) {
    // Padding is added before the next block rather than after the last one, so it stays out of
    // the finished sibling's length but counts in the enclosing parent's.
    Pad();
    const std::size_t start = bytes_.size();
    // Holds the place of wLength, which is unknown until End.
    Put16(0);
    Put16(valueLength);
    Put16(type);
    PutText(key);
    Pad();
    return start;
  }
  void End(std::size_t start) {
    const std::size_t length = bytes_.size() - start;
    // The check comes before the store, as the two byte casts would silently drop the higher bits.
    // The root encloses everything, so this also limits the whole resource.
    if (length > kMaxBlockSize)
      throw PackError("the version information takes " + std::to_string(length) +
                      " bytes in a block; a version resource's blocks hold at most 65535");
    bytes_[start] = static_cast<std::uint8_t>(length);
    bytes_[start + 1] = static_cast<std::uint8_t>(length >> 8);
  }
  void Put16(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  void Put32(std::uint32_t value) {
    Put16(static_cast<std::uint16_t>(value));
    Put16(static_cast<std::uint16_t>(value >> 16));
  }
  void PutText(std::u16string_view text) {
    for (const char16_t c : text) Put16(c);
    Put16(0);
  }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  void Pad() { bytes_.resize(Align4(bytes_.size()), 0); }
  std::vector<std::uint8_t> bytes_;
};

// A key or a value in UTF-16, which a zero would cut short.
std::u16string WideText(std::string_view utf8, const std::string& what) {
  std::u16string text = Utf16FromUtf8(utf8);
  if (text.find(u'\0') != std::u16string::npos) throw PackError(what + " holds a zero character");
  return text;
}

std::u16string HexKey(std::uint16_t language, std::uint16_t codePage) {
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  const std::uint32_t both = std::uint32_t{language} << 16 | codePage;
  std::u16string key(8, u'0');
  // Fills the key from its last digit: for 0x040904B0, i = 0 writes '0' at index 7 and i = 1
  // writes 'B' at index 6.
  for (int i = 0; i < 8; ++i) key[7 - i] = kDigits[(both >> (4 * i)) & 0xF];
  return key;
}

}  // namespace

VersionInfo ReadVersionInfo(std::span<const std::uint8_t> data) {
  if (data.size() < kBlockHeaderSize)
    Damaged("it holds " + std::to_string(data.size()) + " bytes, less than one block");
  // From here on root.end is the limit, so bytes after the root block's own length are ignored.
  const Block root = ReadBlock(data, 0, data.size());
  if (!SameKey<char16_t>(root.key, kRootKey))
    throw PackError("the version information does not start with VS_VERSION_INFO");
  VersionInfo info;
  // Without a fixed part both versions stay at zero, and the strings are still read.
  if (root.valueLength != 0) {
    // A longer fixed part is accepted; only its known fields are used, and the children are looked
    // for after its stated length.
    if (root.valueLength < kFixedInfoSize)
      Damaged("its fixed part is " + std::to_string(root.valueLength) + " bytes, not " +
              std::to_string(kFixedInfoSize));
    if (root.value + root.valueLength > root.end) Damaged("its fixed part runs past the resource's end");
    const std::uint8_t* fixed = data.data() + root.value;
    if (ReadLe32(fixed) != kFixedSignature) Damaged("its fixed part lacks the signature 0xFEEF04BD");
    // Undoes High and Low: the two words 0x00010002 and 0x00030004 become 1, 2, 3, 4. The offsets
    // 8 and 16 follow the signature and structure version, in the order BuildVersionInfo writes
    // them.
    const auto numbers = [fixed](std::size_t at) -> VersionNumbers {
      const std::uint32_t high = ReadLe32(fixed + at);
      const std::uint32_t low = ReadLe32(fixed + at + 4);
      return {static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high),
              static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low)};
    };
    info.fileVersion = numbers(8);
    info.productVersion = numbers(16);
  }
  // The fixed part is binary whatever wType says.
  const std::size_t children = Align4(root.value + root.valueLength);
  bool haveStrings = false;
  bool haveTranslation = false;
  // Kept apart from info, so that a VarFileInfo standing after the strings cannot replace the
  // language and code page of the table they came from.
  VersionInfo translation;
  for (const Block& child : ReadChildren(data, root, children)) {
    if (SameKey<char16_t>(child.key, kStringFileInfoKey) && !haveStrings) {
      const std::vector<Block> tables = ReadChildren(data, child, child.Children());
      // A StringFileInfo without tables leaves haveStrings false, so a later one can still supply
      // the strings.
      if (!tables.empty()) {
        ReadStringTable(data, tables.front(), info);
        haveStrings = true;
      }
    } else if (SameKey<char16_t>(child.key, kVarFileInfoKey) && !haveTranslation) {
      haveTranslation = ReadTranslation(data, child, translation);
    }
  }
  if (!haveStrings && haveTranslation) {
    info.language = translation.language;
    info.codePage = translation.codePage;
  }
  return info;
}

std::vector<std::uint8_t> BuildVersionInfo(const VersionInfo& info) {
  BlockWriter out;
  // The thirteen Put32 calls that follow must add up to the value length declared here.
  const std::size_t root = out.Begin(kFixedInfoSize, kBinary, kRootKey);
  out.Put32(kFixedSignature);
  out.Put32(kFixedStructVersion);
  out.Put32(High(info.fileVersion));
  out.Put32(Low(info.fileVersion));
  out.Put32(High(info.productVersion));
  out.Put32(Low(info.productVersion));
  out.Put32(kFileFlagsMask);
  out.Put32(0);  // file flags
  out.Put32(kFileOs);
  out.Put32(kFileType);
  out.Put32(0);  // subtype
  out.Put32(0);  // date, high
  out.Put32(0);  // date, low

  // The two enclosing blocks have no value of their own, so their children follow the padded key
  // directly.
  const std::size_t stringFileInfo = out.Begin(0, kText, kStringFileInfoKey);
  const std::size_t table = out.Begin(0, kText, HexKey(info.language, info.codePage));
  for (const auto& [key, value] : info.strings) {
    const std::u16string wideKey = WideText(key, "a version string's key");
    if (wideKey.empty()) throw PackError("a version string needs a key");
    const std::u16string wideValue = WideText(value, "the version string \"" + key + '"');
    // Keeps the count within 16 bits for the cast below. The block's limit in bytes is tighter and
    // is enforced by End.
    if (wideValue.size() + 1 > kMaxBlockSize)
      throw PackError("the version string \"" + key + "\" is too long");
    // The length counts characters with the terminating zero, so "1.0" is stored as 4.
    const std::size_t text = out.Begin(static_cast<std::uint16_t>(wideValue.size() + 1), kText, wideKey);
    out.PutText(wideValue);
    out.End(text);
  }
  out.End(table);
  out.End(stringFileInfo);

  const std::size_t varFileInfo = out.Begin(0, kText, kVarFileInfoKey);
  // The value is one pair of 16-bit numbers, hence 4 bytes, and repeats what the string table's
  // key says.
  const std::size_t translation = out.Begin(4, kBinary, kTranslationKey);
  out.Put16(info.language);
  out.Put16(info.codePage);
  out.End(translation);
  out.End(varFileInfo);
  out.End(root);
  return out.Take();
}

// The result points into info.strings, so it holds only until that vector or the string is
// changed.
const std::string* FindVersionString(const VersionInfo& info, std::string_view key) {
  for (const auto& [name, value] : info.strings)
    if (SameKey<char>(name, key)) return &value;
  return nullptr;
}

// If several keys match, just the first is changed, which is also the one FindVersionString
// returns.
void SetVersionString(VersionInfo& info, std::string_view key, std::string value) {
  for (auto& [name, old] : info.strings) {
    if (SameKey<char>(name, key)) {
      old = std::move(value);
      return;
    }
  }
  info.strings.emplace_back(std::string(key), std::move(value));
}

std::optional<VersionNumbers> ParseVersionNumbers(std::string_view text) {
  VersionNumbers numbers{};
  std::size_t count = 0;
  bool digits = false;  // in the current number
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit keeps value at 655359 or less before the check, so a long run of
      // digits cannot overflow it.
      if (value > 0xFFFF) return std::nullopt;
      digits = true;
    } else if (c == '.' && digits && count + 1 < numbers.size()) {
      numbers[count++] = static_cast<std::uint16_t>(value);
      value = 0;
      digits = false;
    } else {
      return std::nullopt;
    }
  }
  // Catches the empty text and a trailing dot, as in "1.". The last number has no dot to store it,
  // so that is done below: "1.2" yields 1, 2, 0, 0.
  if (!digits) return std::nullopt;
  numbers[count] = static_cast<std::uint16_t>(value);
  return numbers;
}

std::string VersionText(const VersionNumbers& numbers) {
  return std::to_string(numbers[0]) + '.' + std::to_string(numbers[1]) + '.' + std::to_string(numbers[2]) +
         '.' + std::to_string(numbers[3]);
}

}  // namespace tavo::packer
