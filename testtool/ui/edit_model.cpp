/*
 * Keeps an edit control's text and selection as plain data, and converts texts and positions
 * between the program's "\r\n" form, a widget's "\n" form and UTF-8. The editing operations first
 * ask GetSel for an ordered range inside the text, change the string there, then put anchor and
 * caret together at the resulting position. Only ReplaceSel heeds the limit; SetText and
 * SetLimitText may leave a text longer than it. The conversions are free functions that touch no
 * EditState.
 */
#include "ui/edit_model.h"

#include <algorithm>
#include <cstddef>

namespace ui {
namespace {

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Capping at kLargestEditLimit before the cast keeps the result within int, however long the
// string is.
int TextLength(const std::u16string& text) {
    return static_cast<int>(std::min<std::size_t>(text.size(), kLargestEditLimit));
}

int Clamp(int position, int length) {
    return std::clamp(position, 0, length);
}

}  // namespace

// The fields are public and the text can shrink under them, so both ends are clamped on each read.
// The anchor may lie after the caret, hence min and max.
std::pair<int, int> EditState::GetSel() const {
    const int length = TextLength(text);
    const int a = Clamp(anchor, length);
    const int c = Clamp(caret, length);
    return {std::min(a, c), std::max(a, c)};
}

void EditState::SetSel(int start, int end) {
    const int length = TextLength(text);
    // Tested before the unsigned reading below, which would otherwise turn -1 into the text's end.
    // Only the start has this meaning; an end of -1 goes through the cut.
    if (start == -1) {
        caret = Clamp(caret, length);
        anchor = caret;
        return;
    }
    // Both ends are unsigned in the message: a negative end is beyond any text.
    const auto cut = [length](int position) {
        // As unsigned, -1 is 4294967295, so with a length of 5 the call (0, -1) gives anchor 0 and
        // caret 5.
        return static_cast<int>(
            std::min(static_cast<unsigned int>(position), static_cast<unsigned int>(length)));
    };
    anchor = cut(start);
    caret = cut(end);
}

// With text "abcd", selection 1 to 2 and limit 5, three units are kept and two fit: inserting
// "xyz" gives "axycd", caret 3, and returns false.
bool EditState::ReplaceSel(std::u16string_view insert) {
    const auto [start, end] = GetSel();
    const std::size_t kept = text.size() - static_cast<std::size_t>(end - start);
    std::size_t taken = insert.size();
    const std::size_t cap = static_cast<std::size_t>(std::max(limit, 0));
    // A text set by SetText may already exceed the limit; comparing first keeps the unsigned
    // subtraction from wrapping to a huge room.
    const std::size_t room = cap > kept ? cap - kept : 0;
    if (taken > room) {
        taken = room;
        // Never split a surrogate pair at the cut.
        if (taken > 0 && IsHighSurrogate(insert[taken - 1])) {
            --taken;
        }
        // Leaves before the replace, so the selected text survives too. An empty insert never gets
        // here: it deletes the selection and returns true, even over the limit.
        if (taken == 0 && !insert.empty()) {
            return false;
        }
    }
    text.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start),
                 insert.substr(0, taken));
    anchor = caret = start + static_cast<int>(taken);
    return taken == insert.size();
}

void EditState::SetText(std::u16string_view newText) {
    text.assign(newText);
    anchor = caret = 0;
}

void EditState::SetLimitText(unsigned int maxChars) {
    if (maxChars == 0 || maxChars > static_cast<unsigned int>(kLargestEditLimit)) {
        limit = kLargestEditLimit;
    } else {
        limit = static_cast<int>(maxChars);
    }
}

void EditState::Backspace() {
    const auto [start, end] = GetSel();
    if (start != end) {
        text.erase(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        anchor = caret = start;
        return;
    }
    if (start == 0) {
        anchor = caret = 0;
        return;
    }
    // The last unit before the caret; the start == 0 case has already returned, so this is never
    // negative.
    int from = start - 1;
    const auto at = [this](int i) { return text[static_cast<std::size_t>(i)]; };
    // Testing from > 0 first keeps from - 1 inside the text. For "a\r\n" with the caret at 3, from
    // goes from 2 to 1, both units of the break are erased and the caret ends at 1.
    if (from > 0 && ((at(from - 1) == u'\r' && at(from) == u'\n') ||
                     (IsHighSurrogate(at(from - 1)) && IsLowSurrogate(at(from))))) {
        --from;
    }
    text.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(start - from));
    anchor = caret = from;
}

std::u16string EditState::SelectedText() const {
    const auto [start, end] = GetSel();
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Drops only a '\r' directly followed by '\n'; a lone '\r' stays.
std::u16string ToWidgetText(std::u16string_view programText) {
    std::u16string out;
    out.reserve(programText.size());
    for (std::size_t i = 0; i < programText.size(); ++i) {
        if (programText[i] == u'\r' && i + 1 < programText.size() && programText[i + 1] == u'\n') {
            continue;
        }
        out.push_back(programText[i]);
    }
    return out;
}

// Every '\n' gains a '\r', so a lone '\n' that went through ToWidgetText comes back as "\r\n".
std::u16string FromWidgetText(std::u16string_view widgetText) {
    std::u16string out;
    out.reserve(widgetText.size());
    for (char16_t c : widgetText) {
        if (c == u'\n') {
            out.push_back(u'\r');
        }
        out.push_back(c);
    }
    return out;
}

int ToWidgetPosition(std::u16string_view programText, int position) {
    const std::size_t end =
        static_cast<std::size_t>(std::clamp(position, 0, static_cast<int>(programText.size())));
    int widgetPosition = 0;
    for (std::size_t i = 0; i < end; ++i) {
        // Looks at the unit after i even when it lies at or past the end position. In "a\r\nb",
        // position 2 therefore gives 1, just before the widget's break, and position 3 gives 2.
        const bool crBeforeLf =
            programText[i] == u'\r' && i + 1 < programText.size() && programText[i + 1] == u'\n';
        if (!crBeforeLf) {
            ++widgetPosition;
        }
    }
    return widgetPosition;
}

// Adds one for each line break before the position: in "a\nb", position 2 becomes 3.
int FromWidgetPosition(std::u16string_view widgetText, int position) {
    const int end = std::clamp(position, 0, static_cast<int>(widgetText.size()));
    int programPosition = end;
    for (int i = 0; i < end; ++i) {
        if (widgetText[static_cast<std::size_t>(i)] == u'\n') {
            ++programPosition;
        }
    }
    return programPosition;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    constexpr char32_t kReplacement = 0xFFFD;
    std::u16string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t code = 0;
        // The smallest code that needs this sequence length. Comparing against it later rejects
        // overlong forms, such as E0 80 80, which decodes to 0.
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
            least = 0x10000;
        }
        // Length is still 0 for a byte that cannot lead a sequence. The size test also keeps the
        // loop below from reading past the end of a truncated text.
        bool wellFormed = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; wellFormed && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            wellFormed = (next & 0xC0u) == 0x80u;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (wellFormed && (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
            wellFormed = false;
        }
        if (!wellFormed) {
            result.push_back(static_cast<char16_t>(kReplacement));
            // Advances one byte only, so decoding resumes at the very next byte. A text ending in
            // the cut-off sequence E4 BD yields two replacement characters.
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
            // 0x200, give 0xDE00.
            code -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FFu)));
        } else {
            result.push_back(static_cast<char16_t>(code));
        }
        i += static_cast<std::size_t>(length);
    }
    return result;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        // The next unit is read only after the bounds check, so a high surrogate at the end of the
        // text falls to the branch below and is replaced.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half is already in the code; without this step the loop would meet it again
            // as a lone surrogate.
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            result.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (code >> 6)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            // The lead byte takes the top four bits and each following byte six: U+4F60 becomes E4
            // BD A0.
            result.push_back(static_cast<char>(0xE0 | (code >> 12)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (code >> 18)));
            result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return result;
}

}  // namespace ui
