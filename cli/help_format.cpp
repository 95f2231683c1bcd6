/*
 * Fits CLI11's help to the terminal. HelpWidth finds the columns, and WrappingFormatter builds a
 * Wrapping whose overrides send CLI11's texts through WrapText, which splits them at '\n' and has
 * WrapLine break each piece at blanks. WrapText ends every line with '\n', so the formatter's
 * helpers take the last one off where the caller's text had none.
 */
#include "help_format.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace varnok::cli {

namespace {

constexpr std::size_t kWidthWhenNoTerminal = 80;
constexpr std::size_t kNarrowest = 40;
// CLI11's own name column, narrowed on a narrow terminal so that texts keep some room.
constexpr std::size_t kNameColumn = 30;

// One line (no '\n') wrapped, with '\n' after each piece.
void WrapLine(const std::string& line, std::size_t width, std::string* out) {
    // A blank line makes the search return npos, which min turns into the line's size; it then
    // comes out as a bare '\n'.
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    if (indent == line.size()) {
        *out += "\n";
        return;
    }
    std::size_t hang = indent;
    // "  130  text": the text after the row's first word, when two blanks set it off.
    const std::size_t word_end = line.find(' ', indent);
    if (word_end != std::string::npos && line.compare(word_end, 2, "  ") == 0) {
        const std::size_t text = line.find_first_not_of(' ', word_end);
        // In "  130  text" the word ends at column 5 and the text starts at 7, so later lines hang
        // at 7. Text starting in the right half would leave too little room, so the line's own
        // indent is used instead.
        if (text != std::string::npos && text < width / 2) {
            hang = text;
        }
    }
    std::string current = line.substr(0, indent);
    std::size_t at = indent;
    bool first_word = true;  // of the output line
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string word = line.substr(at, end - at);
        std::size_t next = line.find_first_not_of(' ', end);
        const std::string gap = next == std::string::npos ? "" : line.substr(end, next - end);
        // `current` already ends with the gap after the previous word. The first_word test lets a
        // word longer than the width stand on its own line instead of leaving an empty line before
        // it.
        if (!first_word && current.size() + word.size() > width) {
            while (!current.empty() && current.back() == ' ') {
                current.pop_back();
            }
            *out += current + "\n";
            current = std::string(hang, ' ');
            first_word = true;
        }
        current += word + gap;
        first_word = false;
        if (next == std::string::npos) {
            break;
        }
        at = next;
    }
    while (!current.empty() && current.back() == ' ') {
        current.pop_back();
    }
    *out += current + "\n";
}

class Wrapping : public CLI::Formatter {
public:
    explicit Wrapping(std::size_t width) : width_(std::max(width, kNarrowest)) {
        // At 80 columns 3/8 gives 30, CLI11's own width; at 40 the names get 15. Column relies on
        // this setting for its room.
        column_width(std::min(kNameColumn, width_ * 3 / 8));
    }

    std::string make_option_desc(const CLI::Option* option) const override {
        return Column(option->get_description());
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_display_name(true), Column(sub->get_description()),
                                 column_width_);
        return out.str();
    }
    std::string make_description(const CLI::App* app) const override {
        return Whole(CLI::Formatter::make_description(app));
    }
    std::string make_usage(const CLI::App* app, std::string name) const override {
        return Whole(CLI::Formatter::make_usage(app, std::move(name)));
    }
    std::string make_footer(const CLI::App* app) const override {
        return Whole(CLI::Formatter::make_footer(app));
    }

private:
    // A text across the whole width; it ends with '\n' as it did.
    std::string Whole(const std::string& text) const {
        if (text.empty()) {
            return text;
        }
        std::string body = text;
        // A final '\n' is removed before wrapping, since WrapText would see an empty last line
        // after it and print a blank one.
        const bool newline = body.back() == '\n';
        if (newline) {
            body.pop_back();
        }
        std::string wrapped = WrapText(body, width_);
        if (!newline && !wrapped.empty()) {
            wrapped.pop_back();
        }
        return wrapped;
    }
    // A text in the column after the names: CLI11 indents each of its lines to the column.
    std::string Column(const std::string& text) const {
        // The room is what the name column leaves: 50 of 80.
        std::string wrapped = WrapText(text, width_ - column_width_);
        if (!wrapped.empty()) {
            wrapped.pop_back();
        }
        return wrapped;
    }

    std::size_t width_;
};

}  // namespace

std::size_t HelpWidth() {
    winsize size{};
    // A terminal that reports 0 columns falls through to the default, like a pipe.
    if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0) {
        return size.ws_col;
    }
    return kWidthWhenNoTerminal;
}

std::string WrapText(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t start = 0;
    // The <= lets an empty last piece through: "a\n" gives "a\n\n" and an empty text gives "\n".
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        WrapLine(text.substr(start, end - start), width, &out);
        start = end + 1;
    }
    return out;
}

std::shared_ptr<CLI::Formatter> WrappingFormatter(std::size_t width) {
    return std::make_shared<Wrapping>(width);
}

}  // namespace varnok::cli
