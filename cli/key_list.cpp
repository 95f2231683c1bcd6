/*
 * Reads keys from text: ParseKeyList strips each line of its comment and blanks and passes the
 * rest to ParseKey, adding the list's name and line number to any reason it gives.
 */
#include "key_list.h"

#include <algorithm>

#include "hex.h"
#include "text_lines.h"

namespace varnok::cli {

// `error` must not be null; it is written without a test.
std::optional<Key> ParseKey(std::string_view text, std::string* error) {
    std::string why;
    const auto bytes = ParseHex(text, &why);
    if (!bytes || bytes->size() != 6) {
        *error =
            "'" + std::string(text) + "' is not a key: " +
            (bytes ? std::to_string(bytes->size()) + " bytes, a key has 6 (12 hex digits)" : why);
        return std::nullopt;
    }
    Key key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::optional<std::vector<Key>> ParseKeyList(std::string_view content, std::string_view name,
                                             std::string* error) {
    std::vector<Key> keys;
    for (const TextLine& line : SplitLines(content)) {
        std::string_view text = line.text;
        // Without a '#', find gives npos and substr keeps the whole line.
        text = Trim(text.substr(0, text.find('#')));
        if (text.empty()) {
            continue;
        }
        std::string why;
        const auto key = ParseKey(text, &why);
        if (!key) {
            *error = At(name, line.number, why);
            return std::nullopt;
        }
        if (std::find(keys.begin(), keys.end(), *key) == keys.end()) {
            keys.push_back(*key);
        }
    }
    // A list of only comments and blank lines succeeds with no keys.
    return keys;
}

}  // namespace varnok::cli
