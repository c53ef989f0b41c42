// Putting the product's name into the stub's texts: the progress dialog's
// template and the message string table, edited as the raw resource data
// that Windows loads. Texts are UTF-16, as the resources store them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::packer {

// An extended dialog template (dlgVer 1, signature 0xFFFF) with every
// occurrence of `from` replaced by `to` in its caption and in the texts of its
// controls that are given as strings (a resource number stays as it is).
// Everything else is kept: styles, menu, font, class names or atoms and
// creation data; each control starts on a 4-byte boundary of the template
// again, so the padding follows the new lengths. Occurrences are replaced
// from left to right and the replacement is not searched again, so `to` may
// contain `from`. Throws PackError for a damaged template, one of another
// form, an empty `from`, or a `to` that holds U+0000 (it would end the text).
std::vector<std::uint8_t> ReplaceInDialog(std::span<const std::uint8_t> dialog,
                                          std::u16string_view from, std::u16string_view to);

// A string table block (16 strings, each a 16-bit count of UTF-16 units and
// then the units) with `from` replaced by `to` in each string, as above.
// Bytes after the 16th string are no part of the block and are dropped.
// Throws PackError for a damaged block or a string that would grow beyond
// 65,535 units.
std::vector<std::uint8_t> ReplaceInStringBlock(std::span<const std::uint8_t> block,
                                               std::u16string_view from, std::u16string_view to);

// For showing: the caption of an extended dialog template, and the 16
// strings of a block. Both check the whole resource as the functions above.
std::u16string DialogCaption(std::span<const std::uint8_t> dialog);
std::vector<std::u16string> ReadStringBlock(std::span<const std::uint8_t> block);

}  // namespace tavo::packer
