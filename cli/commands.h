// The commands of varnok, each a function from its options to an exit status. Commands that
// need a module get a Session (session.h); the others work on files and arguments alone.
#ifndef VARNOK_CLI_COMMANDS_H
#define VARNOK_CLI_COMMANDS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "card_image_file.h"
#include "output.h"
#include "session.h"

namespace varnok::cli {

// ---- Without a module ---------------------------------------------------------------------------

// `port`: --port when given; where it and $VARNOK_PORT lead is shown with the devices.
int RunPorts(Output& out, const std::optional<std::string>& port);
int RunDecode(Output& out, const std::string& file);
// `mifare access` (mifare_access_command.cpp): the access conditions of trailer bytes.
int RunAccess(Output& out, const std::string& hex, int sector);

// ---- Module -------------------------------------------------------------------------------------

int RunInfo(Session& s, Output& out);
int RunBeep(Session& s, Output& out, std::uint16_t time, std::uint8_t count);
int RunLed(Session& s, Output& out, bool red, bool green);
int RunRf(Session& s, Output& out, bool on);
int RunSetRate(Session& s, Output& out, std::uint32_t rate);

// ---- Contact slots ------------------------------------------------------------------------------

int RunPowerOn(Session& s, Output& out, std::uint8_t slot);
int RunPowerOff(Session& s, Output& out, std::uint8_t slot);
// `expect`: a pattern as in scripts ("90 00", "* 61 ??"); empty: the status word must be a
// success or a warning.
int RunApdu(Session& s, Output& out, std::uint8_t slot, const std::vector<std::uint8_t>& apdu,
            const std::string& expect);

struct ScriptRun {
    std::string file;  // "-": standard input
    std::map<std::string, std::string, std::less<>> variables;
    std::uint8_t slot = 0x10;
    bool keep_going = false;
    bool force = false;
    bool no_power_on = false;
};
// Reads and checks the whole script; 0 when nothing needs a module (no session is opened then).
int CheckScript(Output& out, const ScriptRun& run, std::string* content);
int RunScript(Session& s, Output& out, const ScriptRun& run, const std::string& content);

// ---- Contactless --------------------------------------------------------------------------------

int RunSearch(Session& s, Output& out, std::optional<std::uint16_t> time_ms, bool forever);
int RunWatch(Session& s, Output& out, std::uint32_t poll_ms);

// ---- Mifare Classic -----------------------------------------------------------------------------

struct MifareOptions {
    std::optional<std::string> key;    // key A
    std::optional<std::string> key_b;  // key B
    std::optional<std::string> keys_file;
    bool force = false;
    int size_blocks = 0;   // 0: by the card's SAK
    bool verbose = false;  // key bytes in messages
};

// A value command: get, set, inc, dec or copy.
struct ValueRequest {
    std::string operation;
    int block = 0;                       // the value block; the source of inc, dec and copy
    std::optional<std::int64_t> amount;  // set: the value; inc, dec: the amount; copy: unused
    std::optional<int> to;               // inc, dec, copy: the block the result goes to
};

// Checks the key options and reads the key list before anything is sent.
int CheckMifareKeys(Output& out, const MifareOptions& options);

int RunMifareRead(Session& s, Output& out, const MifareOptions& options, int block, int count);
int RunMifareWrite(Session& s, Output& out, const MifareOptions& options, int block,
                   const std::vector<std::uint8_t>& data);
// Checks a value command's numbers and blocks before anything is sent ("copy SRC DST" takes its
// DST into `to`).
int CheckMifareValue(Output& out, const MifareOptions& options, ValueRequest& request);
int RunMifareValue(Session& s, Output& out, const MifareOptions& options,
                   const ValueRequest& request);
// Checks the output before the module is touched.
int CheckDumpTarget(Output& out, const std::string& file, const std::string& format);
int RunMifareDump(Session& s, Output& out, const MifareOptions& options, const std::string& file,
                  const std::string& format);
// Reads and checks the dump (and every trailer it would write) before the module is touched.
int CheckRestore(Output& out, const MifareOptions& options, const std::string& file,
                 const std::string& format, bool trailers);
int RunMifareRestore(Session& s, Output& out, const MifareOptions& options, const std::string& file,
                     const std::string& format, bool trailers);
// Checks a block write before anything is sent (block 0, the trailer guard).
int CheckMifareWrite(Output& out, const MifareOptions& options, int block,
                     const std::vector<std::uint8_t>& data);

}  // namespace varnok::cli

#endif
