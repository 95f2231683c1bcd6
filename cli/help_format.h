// varnok's --help as CLI11 lays it out (a column of names, then what each does), each text
// wrapped to the terminal's width: descriptions under their column, the footer's table rows under
// their text.
#ifndef VARNOK_CLI_HELP_FORMAT_H
#define VARNOK_CLI_HELP_FORMAT_H

#include <CLI/CLI.hpp>
#include <cstddef>
#include <memory>
#include <string>

namespace varnok::cli {

// The width help is wrapped to: standard output's terminal's columns, 80 when it is no
// terminal (a pipe, a file, help2man) or does not tell.
std::size_t HelpWidth();

// `text` wrapped to `width` columns, line by line: a line's words go on lines indented as it is;
// a table row ("  3  the port ...": indent, a word, two or more blanks, the text) continues under
// its text. A word longer than the room keeps its line to itself. Blank lines stay.
std::string WrapText(const std::string& text, std::size_t width);

// A formatter that wraps every text of the help to `width` columns (at least 40).
std::shared_ptr<CLI::Formatter> WrappingFormatter(std::size_t width);

}  // namespace varnok::cli

#endif
