// Mifare key lists as other tools keep them: one key a line, 12 hex digits (blanks between the
// bytes allowed), '#' starts a comment (a whole line or after the key), blank lines ignored.
#ifndef VARNOK_CLI_KEY_LIST_H
#define VARNOK_CLI_KEY_LIST_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::cli {

using Key = std::array<std::uint8_t, 6>;

// The keys in file order, each once. Nothing, with "name:line: reason", at the first bad line.
std::optional<std::vector<Key>> ParseKeyList(std::string_view content, std::string_view name,
                                             std::string* error);

// One key from the command line; nothing with the reason when it is not 6 hex bytes.
std::optional<Key> ParseKey(std::string_view text, std::string* error);

}  // namespace varnok::cli

#endif
