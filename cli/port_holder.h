// Who holds a serial device: the program whose lock keeps varnok (and the bench program, and the
// PC/SC driver) out of it, as the kernel lists it in /proc/locks.
#ifndef VARNOK_CLI_PORT_HOLDER_H
#define VARNOK_CLI_PORT_HOLDER_H

#include <optional>
#include <string>

namespace varnok::cli {

// "pcscd (pid 812)" for the process holding a lock on the device `path` leads to; nothing when
// no lock is held on it, or its holder is not to be seen (another pid namespace, a device held
// by its exclusive mode alone). Reads /proc/locks and /proc/PID/comm; does not block.
std::optional<std::string> PortHolder(const std::string& path);

}  // namespace varnok::cli

#endif
