/*
 * Wraps the Windows calls for text conversion and error messages. Both conversions call the API
 * twice, first to measure and then to fill a string of that size. Error texts are fetched as
 * UTF-16, trimmed at the end and only then narrowed to UTF-8.
 */
#include "varnok_text_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace varnok::text {

namespace {

std::string Reason(DWORD error, bool drop_full_stop) {
    wchar_t* text = nullptr;
    // The system allocates the buffer, which LocalFree must release. Inserts are ignored because
    // no arguments are passed for placeholders in a message.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    LocalFree(text);
    // Strips from the end until another character appears: "Denied.\r\n" becomes "Denied.", or
    // "Denied" when the full stop goes too.
    while (!reason.empty()) {
        const wchar_t last = reason.back();
        const bool line_end = last == L'\n' || last == L'\r' || last == L' ';
        const bool full_stop = last == L'.' || last == L'\x3002';
        if (!line_end && !(drop_full_stop && full_stop)) {
            break;
        }
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(error) : Narrow(reason);
}

}  // namespace

std::wstring Wide(std::string_view text) {
    // The API treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    // The length is passed explicitly, so the result counts no terminating zero. For CP_UTF8 the
    // last two arguments must be null.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
    return narrow;
}

std::string SystemReason(unsigned long error) {
    return Reason(static_cast<DWORD>(error), false);
}

std::string SystemReasonInSentence(unsigned long error) {
    return Reason(static_cast<DWORD>(error), true);
}

}  // namespace varnok::text
