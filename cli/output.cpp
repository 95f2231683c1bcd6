/*
 * Keeps a one-line progress bar on standard error from mixing with the lines written around it.
 * Data, Error and Trace each erase a drawn bar, write and flush their line, then draw the bar
 * again; Json and Note go through Data and Error. ProgressStart, ProgressStep and ProgressEnd set
 * the shared counts and flags that DrawBar checks before it draws.
 */
#include "output.h"

#include <unistd.h>

#include <cstdio>

namespace varnok::cli {

Output::Output(bool json, bool quiet)
    : json_(json), quiet_(quiet), bar_possible_(!quiet && isatty(STDERR_FILENO) == 1) {}

void Output::ClearBar() {
    if (bar_shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        bar_shown_ = false;
    }
}

void Output::DrawBar() {
    if (!bar_active_ || !bar_possible_ || total_ <= 0) {
        return;
    }
    constexpr int kWidth = 30;
    // Integer division rounds down: 7 of 20 gives 210 / 20 = 10 hashes and 20 dots. done_ must lie
    // between 0 and total_, or one of the two counts turns negative.
    const int filled = done_ * kWidth / total_;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r\033[K%s [%s] %d/%d", label_.c_str(), bar.c_str(), done_, total_);
    std::fflush(stderr);
    bar_shown_ = true;
}

void Output::Data(const std::string& line) {
    ClearBar();
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    DrawBar();
}

void Output::Json(const OrderedJson& object) {
    Data(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Output::Error(const std::string& text) {
    ClearBar();
    std::fprintf(stderr, "varnok: %s\n", text.c_str());
    std::fflush(stderr);
    DrawBar();
}

void Output::Note(const std::string& text) {
    if (!quiet_) {
        Error(text);
    }
}

void Output::Trace(const std::string& line) {
    ClearBar();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    DrawBar();
}

void Output::ProgressStart(const std::string& label, int total) {
    label_ = label;
    total_ = total;
    done_ = 0;
    bar_active_ = true;
    DrawBar();
}

void Output::ProgressStep(int done) {
    done_ = done;
    DrawBar();
}

void Output::ProgressEnd() {
    ClearBar();
    bar_active_ = false;
}

}  // namespace varnok::cli
