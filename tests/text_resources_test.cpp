// The product's name in the stub's dialog and string table: the stub's own
// compiled resources (tests/fixtures/texts) and small templates built here
// with every optional form are edited, read back with a reader of the
// tests' own and compared field by field; damaged resources, cut short at
// every byte or with counts beyond their data, are refused, and no byte
// changed anywhere makes the code read outside the resource.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "packer/image_builder.h"
#include "packer/text_resources.h"
#include "test_support.h"

namespace {

using tavo::packer::DialogCaption;
using tavo::packer::PackError;
using tavo::packer::ReadStringBlock;
using tavo::packer::ReplaceInDialog;
using tavo::packer::ReplaceInStringBlock;
using Bytes = std::vector<std::uint8_t>;

Bytes Fixture(const char* name) {
  return tavo_test::ReadFileBytes(std::string(TAVO_TESTS_DIR "/fixtures/texts/") + name);
}

std::uint16_t Word(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
void PutWord(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
void AppendWord(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void AppendText(Bytes& b, std::u16string_view text) {
  for (char16_t unit : text) AppendWord(b, unit);
  AppendWord(b, 0);
}
void AlignTo4(Bytes& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

// The tests' own reading of an extended dialog template, written from the
// published layout apart from the packer's: every field, each control's
// offset, and where the last control ends.
struct Control {
  std::size_t offset = 0;
  Bytes fixed;  // helpID, exStyle, style, x, y, cx, cy, id
  Bytes windowClass;
  Bytes ordinalTitle;  // 0xFFFF and the number, or empty for a text
  std::u16string title;
  Bytes creationData;
  bool operator==(const Control&) const = default;
};
struct Dialog {
  Bytes fixed;  // dlgVer to cy
  Bytes menu, windowClass;
  std::u16string caption;
  Bytes font;  // pointsize, weight, italic, charset and the typeface, if any
  std::vector<Control> controls;
  std::size_t end = 0;
  bool operator==(const Dialog&) const = default;
};

struct Cursor {
  const Bytes& b;
  std::size_t at = 0;
  Bytes Take(std::size_t n) {
    Bytes taken(b.begin() + at, b.begin() + at + n);
    at += n;
    return taken;
  }
  std::u16string Text() {
    std::u16string text;
    for (; Word(b, at) != 0; at += 2) text += static_cast<char16_t>(Word(b, at));
    at += 2;
    return text;
  }
  Bytes NumberOrText() {
    const std::size_t start = at;
    if (Word(b, at) == 0xFFFF)
      at += 4;
    else
      Text();
    return Bytes(b.begin() + start, b.begin() + at);
  }
};

Dialog ParseDialog(const Bytes& b) {
  Cursor in{b};
  Dialog d;
  d.fixed = in.Take(26);
  d.menu = in.NumberOrText();
  d.windowClass = in.NumberOrText();
  d.caption = in.Text();
  if (Word(b, 12) & 0x40) {
    const std::size_t start = in.at;
    in.at += 6;
    in.Text();
    d.font = Bytes(b.begin() + start, b.begin() + in.at);
  }
  for (unsigned i = 0; i < Word(b, 16); ++i) {
    in.at = (in.at + 3) / 4 * 4;
    Control c;
    c.offset = in.at;
    c.fixed = in.Take(24);
    c.windowClass = in.NumberOrText();
    if (Word(b, in.at) == 0xFFFF)
      c.ordinalTitle = in.Take(4);
    else
      c.title = in.Text();
    c.creationData = in.Take(Word(b, in.at) + 2u);
    d.controls.push_back(c);
  }
  d.end = in.at;
  return d;
}

// The same dialog as stored after an edit: the texts given, each control at
// the next 4-byte boundary, nothing after the last one.
void ExpectLaidOut(const Bytes& edited, const Dialog& original, std::u16string_view caption,
                   const std::vector<std::u16string>& titles) {
  const Dialog d = ParseDialog(edited);
  EXPECT_EQ(d.end, edited.size());
  EXPECT_EQ(d.caption, caption);
  ASSERT_EQ(d.controls.size(), original.controls.size());
  Dialog expected = original;
  expected.caption = caption;
  std::size_t textControl = 0;
  for (std::size_t i = 0; i < d.controls.size(); ++i) {
    EXPECT_EQ(d.controls[i].offset % 4, 0u) << "control " << i;
    expected.controls[i].offset = d.controls[i].offset;
    if (original.controls[i].ordinalTitle.empty())
      expected.controls[i].title = titles.at(textControl++);
  }
  expected.end = d.end;
  EXPECT_EQ(d, expected);
}

struct FixtureCase {
  const char* label;
  const char* fixture;
  std::u16string from, to;
  std::u16string caption, line;  // expected
  bool reversible;               // the new name does not occur in the original texts
};

const std::u16string kLineEn = u"Please wait while decompressing installation files to:\n";

const FixtureCase kDialogCases[] = {
    {"same length", "dialog_en.bin", u"Tavo", u"Acme", u"Preparing Acme Installation", kLineEn,
     true},
    {"longer", "dialog_en.bin", u"Tavo", u"Lindenhof Photo Studio 2025",
     u"Preparing Lindenhof Photo Studio 2025 Installation", kLineEn, true},
    {"shorter by one unit", "dialog_en.bin", u"Tavo", u"Zyx", u"Preparing Zyx Installation",
     kLineEn, true},
    {"empty", "dialog_en.bin", u"Tavo ", u"", u"Preparing Installation", kLineEn, false},
    {"German, longer", "dialog_de.bin", u"Tavo", u"Fotostudio Müller",
     u"Bereite Fotostudio Müller Installation vor",
     u"Entpacke Fotostudio Müller-Installationsdateien nach:\n", true},
    {"German, shorter", "dialog_de.bin", u"Tavo", u"Q", u"Bereite Q Installation vor",
     u"Entpacke Q-Installationsdateien nach:\n", true},
    {"Cyrillic", "dialog_de.bin", u"Tavo", u"Фотостудия", u"Bereite Фотостудия Installation vor",
     u"Entpacke Фотостудия-Installationsdateien nach:\n", true},
    {"CJK and a surrogate pair", "dialog_en.bin", u"Tavo", u"写真\U00020BB7スタジオ",
     u"Preparing 写真\U00020BB7スタジオ Installation", kLineEn, true},
    {"name holding the replaced text", "dialog_en.bin", u"Tavo", u"Tavo Tavo Pro",
     u"Preparing Tavo Tavo Pro Installation", kLineEn, false},
    {"several in one text", "dialog_en.bin", u"in", u"IN", u"PreparINg Tavo Installation",
     u"Please wait while decompressINg INstallation files to:\n", false},
};

TEST(DialogTexts, StubDialogsTakeTheName) {
  for (const FixtureCase& c : kDialogCases) {
    SCOPED_TRACE(c.label);
    const Bytes original = Fixture(c.fixture);
    const Dialog parsed = ParseDialog(original);
    ASSERT_EQ(parsed.end, original.size());
    ASSERT_EQ(parsed.controls.size(), 2u);
    ASSERT_FALSE(parsed.font.empty());
    const Bytes edited = ReplaceInDialog(original, c.from, c.to);
    ExpectLaidOut(edited, parsed, c.caption, {c.line, parsed.controls[1].title});
    EXPECT_EQ(DialogCaption(edited), c.caption);
    if (c.reversible) {
      EXPECT_EQ(ReplaceInDialog(edited, c.to, c.from), original);
    }
  }
}

// A dialog in the forms the stub's own does not use: menu and class as
// numbers, texts or absent, with or without a font, a control whose text is a
// resource number, an empty text, and creation data of odd and even length.
// The name stands in the caption and two control texts, and in class and
// menu names, which keep it.
struct Forms {
  const char* label;
  std::u16string menu, windowClass;  // u"\xFFFF\x0012" for a number, u"" for none
  std::uint16_t style;               // its low word: the font is there with DS_SETFONT (0x40)
};

void AppendNumberOrText(Bytes& b, std::u16string_view field) {
  if (!field.empty() && field[0] == 0xFFFF) {
    AppendWord(b, field[0]);
    AppendWord(b, field[1]);
  } else {
    AppendText(b, field);
  }
}

Bytes MadeUpDialog(const Forms& forms, std::u16string_view name) {
  struct Item {
    std::u16string windowClass, title;
    Bytes data;
  };
  const std::u16string n(name);
  const std::vector<Item> items = {
      {u"TavoLink", u"About " + n + u", and " + n, {1, 2, 3}},
      {u"\xFFFF\x0082", u"\xFFFF\x0067", {}},
      {u"\xFFFF\x0080", n, {9, 8}},
      {u"\xFFFF\x0081", u"", {7}},
  };
  Bytes b;
  AppendWord(b, 1);
  AppendWord(b, 0xFFFF);
  for (std::uint16_t w : {0x1234, 0x5678, 0x0001, 0x0002}) AppendWord(b, w);  // help, exStyle
  AppendWord(b, forms.style);                                                 // style
  AppendWord(b, 0x90C8);
  AppendWord(b, static_cast<std::uint16_t>(items.size()));
  for (std::uint16_t w : {1, 2, 200, 60}) AppendWord(b, w);
  AppendNumberOrText(b, forms.menu);
  AppendNumberOrText(b, forms.windowClass);
  AppendText(b, u"Setup of " + n);
  if (forms.style & 0x40) {
    AppendWord(b, 9);
    AppendWord(b, 700);
    b.push_back(1);
    b.push_back(204);
    AppendText(b, u"Segoe UI");
  }
  std::uint16_t id = 100;
  for (const Item& item : items) {
    AlignTo4(b);
    // help id, exStyle, style, x, y, cx, cy, id: no word 0, so that reading
    // any of them as a text shows
    for (int w : {0x0C01, 0x0001, 0x0204, 0x0001, 0x0001, 0x5001, 7, 8, 90, 12, int{id++}, 1})
      AppendWord(b, static_cast<std::uint16_t>(w));
    AppendNumberOrText(b, item.windowClass);
    AppendNumberOrText(b, item.title);
    AppendWord(b, static_cast<std::uint16_t>(item.data.size()));
    b.insert(b.end(), item.data.begin(), item.data.end());
  }
  return b;
}

const Forms kForms[] = {
    {"no menu, no class, shell font", u"", u"", 0x08C8},
    {"numbered menu, named class, no font (DS_FIXEDSYS)", u"\xFFFF\x0012", u"TavoWindow", 0x0888},
    {"named menu, numbered class, font (DS_SETFONT)", u"TavoMenu", u"\xFFFF\x8002", 0x0840},
};

TEST(DialogTexts, EveryFormKeptAndRealigned) {
  // Names from none to seven units long move the controls through every
  // 4-byte phase; the last has a surrogate pair.
  const std::u16string names[] = {
      u"", u"A", u"Ab", u"Abc", u"Abcde", u"Abcdef", u"Ab\U0001F4F7cde"};
  for (const Forms& forms : kForms) {
    SCOPED_TRACE(forms.label);
    const Bytes original = MadeUpDialog(forms, u"Tavo");
    const Dialog parsed = ParseDialog(original);
    ASSERT_EQ(parsed.end, original.size());
    for (const std::u16string& name : names) {
      const Bytes edited = ReplaceInDialog(original, u"Tavo", name);
      EXPECT_EQ(edited, MadeUpDialog(forms, name));
      ExpectLaidOut(edited, parsed, u"Setup of " + name,
                    {u"About " + name + u", and " + name, name, u""});
      EXPECT_EQ(DialogCaption(edited), u"Setup of " + name);
    }
  }
}

TEST(DialogTexts, NothingToReplaceKeepsEveryByte) {
  for (const char* fixture : {"dialog_en.bin", "dialog_de.bin"}) {
    const Bytes original = Fixture(fixture);
    EXPECT_EQ(ReplaceInDialog(original, u"Nowhere", u"Acme"), original) << fixture;
    EXPECT_EQ(ReplaceInDialog(original, u"Tavo", u"Tavo"), original) << fixture;
  }
  for (const Forms& forms : kForms) {
    const Bytes original = MadeUpDialog(forms, u"Tavo");
    EXPECT_EQ(ReplaceInDialog(original, u"Nowhere", u"Acme"), original) << forms.label;
  }
}

// An encoding of 16 strings written here.
Bytes StringBlock(const std::vector<std::u16string>& strings) {
  Bytes b;
  for (const std::u16string& s : strings) {
    AppendWord(b, static_cast<std::uint16_t>(s.size()));
    for (char16_t unit : s) AppendWord(b, unit);
  }
  return b;
}

struct StringCase {
  const char* label;
  const char* fixture;
  std::u16string from, to;
  std::vector<std::pair<std::size_t, std::u16string>> changed;  // the others stay
};

// clang-format off
const StringCase kStringCases[] = {
    {"caption", "strings_en.bin", u"Tavo", u"Фотостудия Pro", {{7, u"Фотостудия Pro! Installer"}}},
    {"caption, German", "strings_de.bin", u"Tavo", u"写真\U00020BB7",
     {{7, u"写真\U00020BB7! Installer"}}},
    {"holding the replaced text", "strings_en.bin", u"Tavo", u"Tavo Tavo",
     {{7, u"Tavo Tavo! Installer"}}},
    {"shorter, in several strings", "strings_en.bin", u"installation", u"setup",
     {{2, u"Error in setupdata!\r\nThe installprogram is corrupted, maybe it was damaged during "
          u"downloading.\r\nAborting setup"},
      {6, u"Not enough memory to unpack the setup files"}}},
};
// clang-format on

TEST(StringTexts, StubStringsTakeTheName) {
  for (const StringCase& c : kStringCases) {
    SCOPED_TRACE(c.label);
    const Bytes original = Fixture(c.fixture);
    std::vector<std::u16string> expected = ReadStringBlock(original);
    ASSERT_EQ(expected.size(), 16u);
    ASSERT_EQ(StringBlock(expected), original);
    for (const auto& [index, text] : c.changed) expected[index] = text;
    const Bytes edited = ReplaceInStringBlock(original, c.from, c.to);
    EXPECT_EQ(ReadStringBlock(edited), expected);
    EXPECT_EQ(edited, StringBlock(expected));
  }
  for (const char* fixture : {"strings_en.bin", "strings_de.bin"}) {
    const Bytes original = Fixture(fixture);
    EXPECT_EQ(ReplaceInStringBlock(original, u"Nowhere", u"Acme"), original) << fixture;
  }
}

TEST(StringTexts, BytesAfterTheBlockAreDropped) {
  Bytes original = StringBlock(
      {u"", u"Tavo", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"x Tavo"});
  original.insert(original.end(), {0, 0, 0x41, 0});
  EXPECT_EQ(ReadStringBlock(original)[15], u"x Tavo");
  EXPECT_EQ(ReplaceInStringBlock(original, u"Nowhere", u"Acme"),
            Bytes(original.begin(), original.end() - 4));
  EXPECT_EQ(ReplaceInStringBlock(original, u"Tavo", u"Acme"),
            StringBlock({u"", u"Acme", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"",
                         u"", u"x Acme"}));
}

// The PackError's message, or "" when nothing was thrown.
std::string Refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const PackError& error) {
    return error.what();
  }
  return "";
}

// Every call on a resource: all must refuse a damaged one.
std::vector<std::function<void(const Bytes&)>> DialogCalls() {
  return {[](const Bytes& b) { ReplaceInDialog(b, u"Tavo", u"Acme Studio"); },
          [](const Bytes& b) { ReplaceInDialog(b, u"Nowhere", u"Acme"); },
          [](const Bytes& b) { DialogCaption(b); }};
}
std::vector<std::function<void(const Bytes&)>> StringCalls() {
  return {[](const Bytes& b) { ReplaceInStringBlock(b, u"Tavo", u"Acme Studio"); },
          [](const Bytes& b) { ReadStringBlock(b); }};
}

TEST(DamagedTexts, CutShortAnywhereRefused) {
  std::vector<std::pair<std::string, Bytes>> dialogs = {{"dialog_en", Fixture("dialog_en.bin")},
                                                        {"dialog_de", Fixture("dialog_de.bin")}};
  for (const Forms& forms : kForms) dialogs.push_back({forms.label, MadeUpDialog(forms, u"Tavo")});
  for (const auto& [label, dialog] : dialogs)
    for (std::size_t size = 0; size < dialog.size(); ++size)
      for (const auto& call : DialogCalls())
        EXPECT_NE(Refusal([&] { call(Bytes(dialog.begin(), dialog.begin() + size)); }), "")
            << label << " cut to " << size << " bytes";
  for (const char* fixture : {"strings_en.bin", "strings_de.bin"}) {
    const Bytes block = Fixture(fixture);
    for (std::size_t size = 0; size < block.size(); ++size)
      for (const auto& call : StringCalls())
        EXPECT_NE(Refusal([&] { call(Bytes(block.begin(), block.begin() + size)); }), "")
            << fixture << " cut to " << size << " bytes";
  }
}

TEST(DamagedTexts, CountsBeyondTheDataAndOtherFormsRefused) {
  const Bytes dialog = Fixture("dialog_en.bin");
  const Dialog parsed = ParseDialog(dialog);
  const std::size_t lastExtraCount = dialog.size() - 2;  // the last control has none
  const std::size_t captionTerminator = 26 + 4 + 2 * parsed.caption.size();
  struct Damage {
    const char* label;
    std::size_t at;
    std::uint16_t word;
    const char* message;          // a part of the refusal
    bool cutTerminators = false;  // no 0 unit from `at` to the end
  };
  const Damage damages[] = {
      {"one control more", 16, 3, "control 3 of 3 runs past"},
      {"creation data beyond the end", lastExtraCount, 1, "control 2 of 2's creation data"},
      {"creation data far beyond", lastExtraCount, 0xFFFF, "creation data runs past"},
      {"caption without its end", captionTerminator, 0, "the caption runs past", true},
      {"classic template", 2, 0x0000, "not an extended"},
      {"version 2", 0, 2, "not an extended"},
  };
  for (const Damage& d : damages) {
    Bytes damaged = dialog;
    PutWord(damaged, d.at, d.word);
    if (d.cutTerminators) std::fill(damaged.begin() + d.at, damaged.end(), 'x');
    for (const auto& call : DialogCalls()) {
      const std::string refusal = Refusal([&] { call(damaged); });
      EXPECT_NE(refusal.find(d.message), std::string::npos) << d.label << ": " << refusal;
    }
  }
  Bytes block = Fixture("strings_en.bin");
  PutWord(block, block.size() - 2, 1);  // the last string, empty, now one unit long
  for (const auto& call : StringCalls())
    EXPECT_NE(Refusal([&] { call(block); }).find("string 15 of the block runs past"),
              std::string::npos);
}

TEST(DamagedTexts, AnyByteChangedReadsOnlyTheResource) {
  // Each outcome is a result or a PackError; a read outside the resource
  // shows under the sanitizers, a wrong length as a caught std exception.
  const auto check = [](const Bytes& resource, const auto& calls, const char* label) {
    for (std::size_t at = 0; at < resource.size(); ++at) {
      for (std::uint8_t value : {0x00, 0x01, 0x40, 0x7F, 0xFF}) {
        Bytes changed = resource;
        changed[at] = value;
        for (const auto& call : calls) {
          try {
            call(changed);
          } catch (const PackError&) {
          } catch (const std::exception& error) {
            ADD_FAILURE() << label << " byte " << at << " = " << int(value) << ": " << error.what();
          }
        }
      }
    }
  };
  for (const char* fixture : {"dialog_en.bin", "dialog_de.bin"})
    check(Fixture(fixture), DialogCalls(), fixture);
  for (const Forms& forms : kForms) check(MadeUpDialog(forms, u"Tavo"), DialogCalls(), forms.label);
  for (const char* fixture : {"strings_en.bin", "strings_de.bin"})
    check(Fixture(fixture), StringCalls(), fixture);
}

TEST(TextArguments, RefusedWhenTheResultCannotBeStored) {
  const Bytes dialog = Fixture("dialog_en.bin");
  const Bytes block = Fixture("strings_en.bin");
  EXPECT_NE(Refusal([&] { ReplaceInDialog(dialog, u"", u"Acme"); }), "");
  EXPECT_NE(Refusal([&] { ReplaceInStringBlock(block, u"", u"Acme"); }), "");
  const std::u16string withNul(u"Ac\0me", 5);
  EXPECT_NE(Refusal([&] { ReplaceInDialog(dialog, u"Tavo", withNul); }).find("U+0000"),
            std::string::npos);
  EXPECT_NE(Refusal([&] { ReplaceInStringBlock(block, u"Tavo", withNul); }).find("U+0000"),
            std::string::npos);
  // A control text that would start with 0xFFFF would turn into a resource
  // number; the caption cannot be one, so it may.
  const Bytes madeUp = MadeUpDialog(kForms[0], u"Tavo");
  EXPECT_NE(Refusal([&] { ReplaceInDialog(madeUp, u"Tavo", u"\xFFFF"); }).find("control 3"),
            std::string::npos);
  EXPECT_EQ(DialogCaption(ReplaceInDialog(dialog, u"Preparing", u"\xFFFF")),
            u"\xFFFF Tavo Installation");
  // A string's length is one 16-bit word.
  std::vector<std::u16string> strings(16);
  for (int i = 0; i < 13107; ++i) strings[4] += u"Tavo ";  // 65,535 units
  const Bytes full = StringBlock(strings);
  EXPECT_EQ(ReplaceInStringBlock(full, u"Tavo", u"Acme"), StringBlock([&] {
              std::vector<std::u16string> s = strings;
              for (std::size_t at = 0; at < s[4].size(); at += 5) s[4].replace(at, 4, u"Acme");
              return s;
            }()));
  EXPECT_NE(Refusal([&] { ReplaceInStringBlock(full, u"Tavo", u"Tavo!"); }).find("65,535"),
            std::string::npos);
}

}  // namespace
