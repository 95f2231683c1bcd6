// The bench program's settings file, as the port names (its [ports], varnok_ports.h), the bench
// program's serial library (its [line]) and the bench program (its [logo] and [mifare]) read it;
// nothing writes it.
//
// Where it is:
//   Linux    $XDG_CONFIG_HOME/VARNOK/VARNOK Test.ini, or ~/.config/VARNOK/VARNOK Test.ini when
//            XDG_CONFIG_HOME is unset, empty or relative;
//   Windows  "VARNOK Test.ini" beside the program when there is one, else
//            %APPDATA%\VARNOK\VARNOK Test.ini.
//
// It is the file Qt's QSettings keeps in INI format for organisation "VARNOK" and application
// "VARNOK Test", and is read as QSettings reads it: ';' starts a comment outside quotes, a key's
// last line wins, values may be quoted and carry backslash escapes (\\ \" \n \xHHHH \ooo ...), an
// unquoted comma makes a list and a leading '@' a typed value (both refused here: a setting is
// one text), "@@" stands for one '@'. Section and key names are compared as written ("ports",
// "COM1"). A UTF-8 byte-order mark at the start is skipped.
#ifndef VARNOK_SETTINGS_H
#define VARNOK_SETTINGS_H

#include <cstddef>
#include <string>
#include <string_view>

namespace varnok {

// The settings file's path (UTF-8); "" when no place can be named (no home folder).
std::string SettingsFilePath();

class SettingsFile {
public:
    // The largest file that is read.
    static constexpr std::size_t kMaxSize = 64 * 1024;

    enum class Status {
        kAbsent,      // no file (or no folder for it): every setting has its default
        kRead,        // read whole
        kUnreadable,  // it exists but cannot be read: Reason() says why
        kNotRegular,  // a FIFO, a device or a folder by that name: not read, so it cannot hold
                      // the reader
        kTooLarge,    // larger than kMaxSize
    };
    enum class Lookup {
        kAbsent,     // no such key, or an empty value
        kFound,      // the value is one text
        kNotOneText  // a list, a typed value, or a value holding a zero byte
    };

    // Reads the file at `path` (UTF-8); it is opened without blocking and looked at before a
    // byte of it is read.
    Status Read(const std::string& path);
    // The system's reason for kUnreadable.
    const std::string& Reason() const { return m_reason; }
    // The value of `key` in `section` of the file read (nothing read: kAbsent).
    Lookup Find(std::string_view section, std::string_view key, std::string& value) const;

private:
    std::string m_data;
    std::string m_reason;
};

enum class SettingLookup {
    kAbsent,  // no file, no such key, or an empty value
    kFound,   // `value` holds it
    kFailed   // the file cannot be read, or the value is not one text: `error` says which
};

// Reads the settings file and looks up `key` in `section`, for one setting that the caller
// refuses to guess at: "settings file <path>: ..." in `error` when the file exists but cannot
// be read or the value is not one text.
SettingLookup LookUpSetting(const char* section, const char* key, std::string* value,
                            std::string* error);

}  // namespace varnok

#endif  // VARNOK_SETTINGS_H
