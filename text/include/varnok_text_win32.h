// Text across the Windows API (the MinGW builds only): UTF-8, in which every host program keeps
// its text, to and from the API's UTF-16, and the system's text for an error code.
#ifndef VARNOK_TEXT_WIN32_H
#define VARNOK_TEXT_WIN32_H

#ifdef _WIN32

#include <string>
#include <string_view>

namespace varnok::text {

// UTF-8 to UTF-16 and back; a byte that is no UTF-8 becomes U+FFFD.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

// The system's text for `error` (GetLastError's), in UTF-8, without its line end; "error N" when
// the system has none.
std::string SystemReason(unsigned long error);
// The same without its full stop either ("." or "。"), for a reason that goes inside a sentence.
std::string SystemReasonInSentence(unsigned long error);

}  // namespace varnok::text

#endif  // _WIN32

#endif  // VARNOK_TEXT_WIN32_H
