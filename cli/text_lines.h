// Splitting a text file into numbered lines: "\n" or "\r\n" endings, a UTF-8 byte order mark
// dropped, a missing last newline accepted.
#ifndef VARNOK_CLI_TEXT_LINES_H
#define VARNOK_CLI_TEXT_LINES_H

#include <string>
#include <string_view>
#include <vector>

namespace varnok::cli {

struct TextLine {
    int number;  // from 1
    std::string_view text;
};

// Views into `content`, which must outlive them.
std::vector<TextLine> SplitLines(std::string_view content);

// Without leading and trailing blanks (spaces, tabs).
std::string_view Trim(std::string_view text);

// "name:12: what".
std::string At(std::string_view name, int line, std::string_view what);

bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace varnok::cli

#endif
