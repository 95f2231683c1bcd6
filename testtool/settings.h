// The bench program's settings: an INI file, only read (varnok_settings.h says where: on Linux
// $XDG_CONFIG_HOME/VARNOK/VARNOK Test.ini or ~/.config/VARNOK/VARNOK Test.ini; on Windows beside
// the program, else %APPDATA%\VARNOK\VARNOK Test.ini). Every setting has a default, so no file
// is needed:
//
//   [ports]                      COM1..COM9 -> device path (varnok_ports.h)
//   COM1=/dev/ttyUSB0
//   [logo]
//   url=https://www.varnok.com/  the web address the logo opens (http or https only)
//   [mifare]
//   default_key=FF FF FF FF FF FF  the key the key box starts with (6 hex bytes)
#ifndef VARNOK_TESTTOOL_SETTINGS_H
#define VARNOK_TESTTOOL_SETTINGS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ProgramSettings {
    std::string logo_url = "https://www.varnok.com/";
    std::array<std::uint8_t, 6> default_key = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // One line for each setting that was present but unusable (its default is used instead).
    std::vector<std::string> problems;
};

// Reads the settings file; a missing file or setting gives the default. A file that is no
// regular file (a FIFO, a device) is not read: its defaults, and a problem. So is a setting that
// is not one text (a list, a typed value).
ProgramSettings LoadSettings();

// Where the settings file is (or would be), for messages that send the user there.
std::string SettingsFilePath();

// Six bytes from "FF FF FF FF FF FF" (groups of two hex digits, blanks between them optional);
// false, writing nothing, for any other text.
bool ParseKey(const std::string& text, std::array<std::uint8_t, 6>& key);

// True for an absolute http or https address with a host: the only kind the logo opens.
bool IsWebAddress(const std::string& text);

#endif
