#include "port_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace varnok::cli {

std::optional<std::string> PortHolder(const std::string& path) {
    struct stat device {};
    if (stat(path.c_str(), &device) != 0) {
        return std::nullopt;
    }
    // A lock names its file by the file system's device (major:minor in hex) and the inode:
    //   1: FLOCK  ADVISORY  WRITE 27902 00:1b:4 0 EOF
    // Lines with "->" are waiters, not holders.
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%lu", major(device.st_dev), minor(device.st_dev),
                  static_cast<unsigned long>(device.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string number, kind, mode, access, pid, where;
        if (!(words >> number >> kind >> mode >> access >> pid >> where) || kind == "->" ||
            where != file) {
            continue;
        }
        const std::string digits =
            pid.find_first_not_of("0123456789") == std::string::npos ? pid : std::string();
        if (digits.empty() || digits == "0" || std::stol(digits) == getpid()) {
            continue;
        }
        std::string name;
        std::ifstream comm("/proc/" + digits + "/comm");
        if (!std::getline(comm, name) || name.empty()) {
            return "pid " + digits;
        }
        return name + " (pid " + digits + ")";
    }
    return std::nullopt;
}

}  // namespace varnok::cli
