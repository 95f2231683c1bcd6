// A port's name on Linux: a path, a /dev/serial/by-id name or a part of one, a name in /dev
// (varnok_ports.h).
#include <dirent.h>
#include <sys/stat.h>

#include "varnok_ports.h"

namespace varnok {

namespace {

// stat follows symbolic links, so a link whose device has gone does not count as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

// A folder that cannot be opened gives an empty list, not an error. The names come in the order
// readdir returns them, unsorted.
std::vector<std::string> ByIdNames() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(kByIdFolder)) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

// Tries the readings from the most exact to the loosest: COM<n>, a path, a full by-id name, a name
// in /dev, and last a part of a by-id name.
std::optional<std::string> PortDevice(const std::string& name, std::string* error) {
    if (const std::optional<std::uint16_t> n = ComPortNumber(name)) {
        std::string why;
        std::optional<std::string> device = ComPortDevice(*n, &why);
        if (!device) {
            *error = name + ": " + why;
        }
        return device;
    }
    // A path goes back as given; whether it exists is left for the caller to find out when opening
    // it.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const std::string by_id = std::string(kByIdFolder) + "/";
    if (Exists(by_id + name)) {
        return by_id + name;
    }
    if (Exists("/dev/" + name)) {
        return "/dev/" + name;
    }
    std::vector<std::string> matches;
    for (const std::string& candidate : ByIdNames()) {
        // A case-sensitive match anywhere in the name, so a serial number alone can be enough.
        if (candidate.find(name) != std::string::npos) {
            matches.push_back(candidate);
        }
    }
    // A part of a name is accepted only when it fits exactly one port; with two or more the error
    // lists them, so that the user can give a longer part.
    if (matches.size() == 1) {
        return by_id + matches[0];
    }
    if (matches.empty()) {
        *error =
            name + ": no such port (COM<n>, a device path, or a name that `varnok ports` lists)";
    } else {
        *error = name + ": names " + std::to_string(matches.size()) + " ports:";
        for (const std::string& m : matches) {
            *error += " " + m;
        }
    }
    return std::nullopt;
}

}  // namespace varnok
