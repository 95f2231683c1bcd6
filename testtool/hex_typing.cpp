/*
 * Turns bytes into spaced hex text and back, and applies the typing rules that keep an edit box in
 * that form. HexFormat and HexParse are plain conversions without state. HexOnPaste feeds
 * characters to HexOnChar, which puts one HexAutoSpace run before and one after each digit's
 * insertion; the runs share the growth mark and the phase, so they must stay paired.
 */
#include "hex_typing.h"

#include <cstddef>

std::int32_t HexGrowthMark = 0;
bool HexSpacingPhase = false;

namespace {

bool IsHexDigit(unsigned int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The mark is a 32-bit signed number that wraps rather than overflows.
std::int32_t WrapAdd(std::int32_t mark, std::int32_t delta) {
    // Adds as unsigned because signed overflow would be undefined. Mark 0 with delta -1 gives -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(mark) +
                                     static_cast<std::uint32_t>(delta));
}

unsigned char CharacterValue(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return static_cast<unsigned char>(c - u'0');
    }
    // Unsigned arithmetic, so codes below 55 wrap and are cut to 8 bits: 'a' gives 97 - 32 - 55 =
    // 10, a space gives 233.
    const unsigned int upper = (c >= u'a' && c <= u'z') ? c - 32u : c;
    return static_cast<unsigned char>((upper - 55u) & 0xFFu);
}

constexpr char16_t kDigits[] = u"0123456789ABCDEF";

}  // namespace

std::u16string HexFormat(const unsigned char* data, int count, bool forwardOrder, char separator) {
    std::u16string text;
    if (data == nullptr || count <= 0) {
        return text;
    }
    text.reserve(static_cast<std::size_t>(count) * 3);
    for (int k = 0; k < count; ++k) {
        const unsigned char byte = forwardOrder ? data[k] : data[count - 1 - k];
        if (k > 0) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(separator)));
        }
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

void HexParse(std::u16string_view text, unsigned char* out, int count, bool forwardOrder) {
    if (out == nullptr || count <= 0) {
        return;
    }
    for (int k = 0; k < count; ++k) {
        unsigned char& target = forwardOrder ? out[k] : out[count - 1 - k];
        target = 0;
        const std::uint64_t first = static_cast<std::uint64_t>(k) * 3;
        for (std::uint64_t i = first; i < first + 2 && i < text.size(); ++i) {
            target = static_cast<unsigned char>((target << 4) | CharacterValue(text[i]));
        }
    }
}

void HexAutoSpace(ui::EditState& edit, HexShared shared) {
    shared.spacingPhase = !shared.spacingPhase;
    auto [start, end] = edit.GetSel();
    if (start % 3 == 2) {
        // With the mark and the caret at 20, the run before a digit appends " 00", raises the mark
        // to 23 and moves on to position 21. When the group's second digit brings the caret to 23,
        // the run after it finds the phase clear, so no group is added until another digit is
        // typed.
        if (start == end && start >= shared.growthMark && shared.spacingPhase) {
            edit.SetText(edit.text + u" 00");
            shared.growthMark = WrapAdd(shared.growthMark, 3);
        }
        ++start;  // over the separator
    }
    if (start < edit.limit) {
        edit.SetSel(start, start + 1);
    } else {
        // Keeps the last character selected, so further digits overwrite it.
        edit.SetSel(edit.limit - 1, -1);
    }
}

HexCharEffect HexOnChar(ui::EditState& edit, HexShared shared, unsigned int character) {
    switch (character) {
        case 1:
            edit.SetSel(0, -1);
            return HexCharEffect::None;
        case 3:
            return HexCharEffect::Copy;
        case 22:
            return HexCharEffect::Paste;
        case 8: {
            // Read before Backspace changes the selection: 3 to 8 lowers the mark by 5.
            const auto [start, end] = edit.GetSel();
            shared.growthMark = WrapAdd(shared.growthMark, start == end ? -1 : start - end);
            edit.Backspace();
            return HexCharEffect::None;
        }
        default:
            break;
    }
    // Returns before any HexAutoSpace run, so a dropped character leaves the phase as it was.
    if (!IsHexDigit(character)) {
        return HexCharEffect::None;
    }
    HexAutoSpace(edit, shared);
    const char16_t digit = static_cast<char16_t>(character);
    edit.ReplaceSel(std::u16string_view(&digit, 1));
    HexAutoSpace(edit, shared);
    return HexCharEffect::None;
}

void HexOnPaste(ui::EditState& edit, HexShared shared, std::u16string_view clipboardText) {
    for (char16_t c : clipboardText) {
        if (c == 0) {
            break;
        }
        if (c == 3 || c == 22) {
            continue;
        }
        // The result can be ignored: only 3 and 22 give anything but None.
        HexOnChar(edit, shared, c);
    }
}

bool HexKeyPasses(unsigned int virtualKey) {
    return virtualKey != kVirtualKeyDelete;
}
