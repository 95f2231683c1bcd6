// Where the tool writes: data on standard output (text, or one JSON object a line with --json),
// messages on standard error prefixed with the program's name, a progress bar only when standard
// error is a terminal.
#ifndef VARNOK_CLI_OUTPUT_H
#define VARNOK_CLI_OUTPUT_H

#include <nlohmann/json.hpp>
#include <string>

namespace varnok::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;  // the module or card refused, an expectation failed
inline constexpr int kExitUsage = 2;    // bad usage or bad input; nothing was sent
inline constexpr int kExitLine = 3;     // the port cannot be opened, or the line died

using OrderedJson = nlohmann::ordered_json;

class Output {
public:
    Output(bool json, bool quiet);

    bool json() const { return json_; }
    bool quiet() const { return quiet_; }

    // A line of data (text mode).
    void Data(const std::string& line);
    // One JSON object on its own line (--json).
    void Json(const OrderedJson& object);
    // "varnok: text" on standard error, always.
    void Error(const std::string& text);
    // "varnok: text" on standard error unless --quiet.
    void Note(const std::string& text);
    // A line on standard error as it is (trace lines).
    void Trace(const std::string& line);

    // Progress of long work; drawn only when standard error is a terminal and not --quiet.
    void ProgressStart(const std::string& label, int total);
    void ProgressStep(int done);
    void ProgressEnd();

private:
    void ClearBar();
    void DrawBar();

    bool json_;
    bool quiet_;
    bool bar_possible_;
    bool bar_shown_ = false;
    bool bar_active_ = false;
    std::string label_;
    int total_ = 0;
    int done_ = 0;
};

}  // namespace varnok::cli

#endif
