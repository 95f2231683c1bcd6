// Port names: which device a port's name stands for. The one place that says it, for the bench
// program (the port numbers of its serial library, the tips of its port box), varnok (--port,
// `varnok ports`) and the PC/SC driver (a reader.conf entry's CHANNELID).
//
// COM<n>, n from 0 to 65535, is the first of
//   1. the environment variable VARNOK_COM<n> (empty counts as unset);
//   2. key COM<n> of section [ports] of the bench program's settings file (varnok_settings.h),
//      for n from 1 to kLastNamedPort;
//   3. the system's own device for it (SystemPortDevice), for n from 1 to kLastNamedPort.
// Port 0 and ports above kLastNamedPort have a device only through their environment variable.
// On Windows a bare port name in 1. or 2. ("COM12", any case) stands for its device \\.\COM12:
// the INI file's backslashes are escapes, so that one would otherwise have to be written
// \\\\.\\COM12.
//
// On Linux a port is also named by a device path, by its name in /dev/serial/by-id (a USB
// adapter's name there stays when it is plugged into another socket) or in /dev, or by a part of
// a by-id name that no other one has (PortDevice).
#ifndef VARNOK_PORTS_H
#define VARNOK_PORTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok {

// The settings file and the system's own names know COM1 to COM9.
inline constexpr std::uint16_t kLastNamedPort = 9;

// The longest device path a port name may stand for, in bytes (Linux's PATH_MAX less its zero).
inline constexpr std::size_t kLongestDevicePath = 4095;

// The system's own device for COM<n> (n from 1): the n-th serial device, /dev/ttyS<n-1> (COM1 is
// /dev/ttyS0); \\.\COM<n> on Windows.
std::string SystemPortDevice(unsigned n);

// n of "COM<n>" (the letters in any case, at most five digits, n up to 65535); nothing for any
// other text.
std::optional<std::uint16_t> ComPortNumber(std::string_view name);

// The device of COM<n>, by the rules above; nothing, with the reason in `error`, when it has
// none, its settings-file entry is malformed or the file cannot be read, or the path is longer
// than kLongestDevicePath.
std::optional<std::string> ComPortDevice(std::uint16_t n, std::string* error);

#ifndef _WIN32
// Where udev names each serial device by what it is.
inline constexpr const char* kByIdFolder = "/dev/serial/by-id";

// The names in kByIdFolder, in the folder's order; none when there is no such folder.
std::vector<std::string> ByIdNames();

// The device `name` stands for: COM<n> (ComPortDevice), a path (holding a '/') as it is, a name
// in kByIdFolder or /dev, or a part of one by-id name that no other one holds. Nothing, with the
// reason ("<name>: ..."), otherwise.
std::optional<std::string> PortDevice(const std::string& name, std::string* error);
#endif

}  // namespace varnok

#endif  // VARNOK_PORTS_H
