#include "packer/text_resources.h"

#include <cstddef>
#include <string>
#include <utility>

#include "packer/image_builder.h"
#include "packer/little_endian.h"

namespace tavo::packer {
namespace {

// The extended template's first two words; any other start is the classic
// template, whose header has no help id and whose items are laid out apart.
constexpr std::uint16_t kExtendedVersion = 1;
constexpr std::uint16_t kExtendedSignature = 0xFFFF;
// A first unit of 0xFFFF in a menu, class or control text: a number follows.
constexpr std::uint16_t kOrdinalMark = 0xFFFF;
// DS_SETFONT (DS_SHELLFONT includes it): only then does the font follow the
// caption.
constexpr std::uint32_t kSetFontStyle = 0x40;
// dlgVer, signature, helpID, exStyle, style, cDlgItems, x, y, cx, cy.
constexpr std::size_t kDialogFixedSize = 26;
constexpr std::size_t kDialogStyleOffset = 12;
constexpr std::size_t kDialogItemCountOffset = 16;
// pointsize, weight, italic, charset; the typeface follows.
constexpr std::size_t kFontFixedSize = 6;
// helpID, exStyle, style, x, y, cx, cy, id.
constexpr std::size_t kItemFixedSize = 24;
// Controls start on 4-byte boundaries, counted from the template's start.
constexpr std::size_t kItemAlignment = 4;
constexpr std::size_t kStringsPerBlock = 16;
constexpr std::size_t kMaxStringUnits = 0xFFFF;

void AppendUnit(std::vector<std::uint8_t>& out, char16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

// A cursor over a resource that refuses every read past its end, naming the
// field that would have been read.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, const char* resource)
      : bytes_(bytes), resource_(resource) {}

  std::size_t Offset() const { return offset_; }

  [[noreturn]] void Damaged(const std::string& field) const {
    throw PackError(std::string("the ") + resource_ + " is damaged: " + field +
                    " runs past its end (" + std::to_string(bytes_.size()) + " bytes)");
  }

  std::span<const std::uint8_t> Take(std::size_t count, const std::string& field) {
    if (count > bytes_.size() - offset_) Damaged(field);
    const auto taken = bytes_.subspan(offset_, count);
    offset_ += count;
    return taken;
  }
  std::uint16_t Unit(const std::string& field) { return Le16(Take(2, field), 0); }
  std::uint16_t PeekUnit(const std::string& field) {
    if (2 > bytes_.size() - offset_) Damaged(field);
    return Le16(bytes_, offset_);
  }
  // `count` UTF-16 units.
  std::u16string Units(std::size_t count, const std::string& field) {
    const auto raw = Take(2 * count, field);
    std::u16string text(count, u'\0');
    for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char16_t>(Le16(raw, 2 * i));
    return text;
  }
  // A 0-terminated text; the terminator is read but not returned.
  std::u16string Text(const std::string& field) {
    std::u16string text;
    for (char16_t unit; (unit = static_cast<char16_t>(Unit(field))) != u'\0';) text += unit;
    return text;
  }
  // A menu, class or control text field as it is stored: 0xFFFF and a
  // number, or a 0-terminated text (a lone 0 being the empty one).
  std::span<const std::uint8_t> NumberOrText(const std::string& field) {
    const std::size_t start = offset_;
    if (PeekUnit(field) == kOrdinalMark)
      Take(4, field);
    else
      Text(field);
    return bytes_.subspan(start, offset_ - start);
  }
  void AlignTo(std::size_t alignment, const std::string& field) {
    Take((alignment - offset_ % alignment) % alignment, field);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  const char* resource_;
  std::size_t offset_ = 0;
};

// A dialog template in the order it is stored: bytes kept as they are, texts
// that the name may go into, and the starts of the controls, which are
// aligned anew in what is written.
struct DialogPiece {
  enum class Kind { Bytes, Text, ControlStart } kind;
  std::span<const std::uint8_t> bytes;
  std::u16string text;
  std::size_t control = 0;  // for ControlStart and a control's text, 1-based
};

std::vector<DialogPiece> SplitDialog(std::span<const std::uint8_t> dialog) {
  Reader in(dialog, "dialog template");
  const auto head = in.Take(kDialogFixedSize, "the header");
  if (Le16(head, 0) != kExtendedVersion || Le16(head, 2) != kExtendedSignature)
    throw PackError("the dialog template is not an extended one (version 1, signature 0xFFFF)");
  const std::uint32_t style =
      Le16(head, kDialogStyleOffset) | std::uint32_t{Le16(head, kDialogStyleOffset + 2)} << 16;
  const std::size_t controls = Le16(head, kDialogItemCountOffset);

  std::vector<DialogPiece> pieces;
  const auto keep = [&pieces](std::span<const std::uint8_t> bytes) {
    pieces.push_back({DialogPiece::Kind::Bytes, bytes, {}, 0});
  };
  // The menu and class fields follow the fixed part without a gap, so they
  // are kept together with it.
  in.NumberOrText("the menu");
  in.NumberOrText("the window class");
  keep(dialog.first(in.Offset()));
  pieces.push_back({DialogPiece::Kind::Text, {}, in.Text("the caption"), 0});
  if (style & kSetFontStyle) {
    const std::size_t fontStart = in.Offset();
    in.Take(kFontFixedSize, "the font");
    in.Text("the typeface");
    keep(dialog.subspan(fontStart, in.Offset() - fontStart));
  }
  for (std::size_t control = 1; control <= controls; ++control) {
    const std::string name =
        "control " + std::to_string(control) + " of " + std::to_string(controls);
    in.AlignTo(kItemAlignment, name);
    pieces.push_back({DialogPiece::Kind::ControlStart, {}, {}, control});
    const std::size_t start = in.Offset();
    in.Take(kItemFixedSize, name);
    in.NumberOrText(name + "'s class");
    if (in.PeekUnit(name + "'s text") == kOrdinalMark) {
      in.Take(4, name + "'s text");
      keep(dialog.subspan(start, in.Offset() - start));
    } else {
      keep(dialog.subspan(start, in.Offset() - start));
      pieces.push_back({DialogPiece::Kind::Text, {}, in.Text(name + "'s text"), control});
    }
    const std::size_t extraStart = in.Offset();
    const std::size_t extraCount = in.Unit(name + "'s creation data");
    in.Take(extraCount, name + "'s creation data");
    keep(dialog.subspan(extraStart, in.Offset() - extraStart));
  }
  return pieces;
}

void CheckReplacement(std::u16string_view from, std::u16string_view to) {
  if (from.empty()) throw PackError("the text to replace in the stub's texts is empty");
  if (to.find(u'\0') != std::u16string_view::npos)
    throw PackError("a text for the stub's resources cannot hold the character U+0000");
}

std::u16string ReplaceAll(std::u16string_view text, std::u16string_view from,
                          std::u16string_view to) {
  std::u16string result;
  std::size_t start = 0;
  for (std::size_t hit; (hit = text.find(from, start)) != std::u16string_view::npos;
       start = hit + from.size()) {
    result.append(text.substr(start, hit - start));
    result.append(to);
  }
  result.append(text.substr(start));
  return result;
}

}  // namespace

std::vector<std::uint8_t> ReplaceInDialog(std::span<const std::uint8_t> dialog,
                                          std::u16string_view from, std::u16string_view to) {
  CheckReplacement(from, to);
  std::vector<std::uint8_t> out;
  out.reserve(dialog.size() + 64);
  for (const DialogPiece& piece : SplitDialog(dialog)) {
    switch (piece.kind) {
      case DialogPiece::Kind::Bytes:
        out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
        break;
      case DialogPiece::Kind::ControlStart:
        out.resize((out.size() + kItemAlignment - 1) / kItemAlignment * kItemAlignment, 0);
        break;
      case DialogPiece::Kind::Text: {
        const std::u16string text = ReplaceAll(piece.text, from, to);
        // A control's text starting with 0xFFFF would be read as a resource
        // number.
        if (piece.control != 0 && !text.empty() && text[0] == kOrdinalMark)
          throw PackError("the text of control " + std::to_string(piece.control) +
                          " would start with U+FFFF, which marks a resource number");
        for (const char16_t unit : text) AppendUnit(out, unit);
        AppendUnit(out, u'\0');
        break;
      }
    }
  }
  return out;
}

std::u16string DialogCaption(std::span<const std::uint8_t> dialog) {
  for (DialogPiece& piece : SplitDialog(dialog))
    if (piece.kind == DialogPiece::Kind::Text) return std::move(piece.text);
  return {};  // not reached: every template has its caption
}

std::vector<std::u16string> ReadStringBlock(std::span<const std::uint8_t> block) {
  Reader in(block, "string table block");
  std::vector<std::u16string> strings;
  strings.reserve(kStringsPerBlock);
  for (std::size_t i = 0; i < kStringsPerBlock; ++i) {
    const std::string name = "string " + std::to_string(i) + " of the block";
    strings.push_back(in.Units(in.Unit(name), name));
  }
  return strings;
}

std::vector<std::uint8_t> ReplaceInStringBlock(std::span<const std::uint8_t> block,
                                               std::u16string_view from, std::u16string_view to) {
  CheckReplacement(from, to);
  std::vector<std::uint8_t> out;
  out.reserve(block.size() + 64);
  std::size_t index = 0;
  for (const std::u16string& string : ReadStringBlock(block)) {
    const std::u16string text = ReplaceAll(string, from, to);
    if (text.size() > kMaxStringUnits)
      throw PackError("string " + std::to_string(index) + " of the block would be " +
                      std::to_string(text.size()) + " UTF-16 units long, more than 65,535");
    AppendUnit(out, static_cast<char16_t>(text.size()));
    for (const char16_t unit : text) AppendUnit(out, unit);
    ++index;
  }
  return out;
}

}  // namespace tavo::packer
