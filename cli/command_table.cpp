/*
 * Joins words, putting a blank before each one that follows text already gathered.
 */
#include "command_table.h"

namespace varnok::cli {

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) {
        text += (text.empty() ? "" : " ") + w;
    }
    return text;
}

}  // namespace varnok::cli
