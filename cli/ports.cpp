// `varnok ports`: the serial devices present, what they are, which are busy, and where the bench
// program's COM1-COM9 lead.
#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_table.h"
#include "commands.h"
#include "port_holder.h"
#include "varnok_ports.h"

namespace varnok::cli {

namespace {

struct UsbInfo {
    std::string vendor_id, product_id, vendor, product, serial;
};

// One serial line, filled in stages: FindDevices sets path, state, holder and usb, then adds by_id
// in a second pass, and RunPorts adds com. path is the node udev reports and serves as the key
// that resolved links are compared with.
struct Device {
    std::string path;
    std::string state;                  // "free", "busy", "no access", "absent"
    std::optional<std::string> holder;  // busy: "pcscd (pid 812)", when that can be seen
    std::optional<UsbInfo> usb;
    std::vector<std::string> by_id;
    std::vector<std::string> com;
};

// Follows symbolic links to the final path and returns an empty string when the path does not
// resolve. Callers take the empty string as absent, and it matches no listed device.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Opens the device without changing its settings to see whether someone holds it.
std::string Probe(const std::string& path) {
    // O_NONBLOCK keeps open from waiting for a carrier signal, and O_NOCTTY keeps the line from
    // becoming this process's controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
            // The kernel answers EBUSY when a program has put the terminal in exclusive mode. That
            // program need not hold a lock, so a busy device may have no holder to name.
            case EBUSY:
                return "busy";
            case EACCES:
            case EPERM:
                return "no access";
            case ENOENT:
                return "absent";
            default:
                return "unusable";
        }
    }
    std::string state = "free";
    // A device that opens can still be in use by a program that took an flock on it, so the same
    // lock is tried without waiting. Only EWOULDBLOCK shows a holder; after another flock error
    // the state stays "free".
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        state = errno == EWOULDBLOCK ? "busy" : "free";
    } else {
        // RunPorts probes one device again under its COM name and as varnok's port. Two opens
        // conflict over flock even within one process, so a lock kept here would make the next
        // probe say "busy".
        flock(fd, LOCK_UN);
    }
    close(fd);
    return state;
}

// "busy: pcscd (pid 812)", or the state alone.
std::string StateText(const std::string& state, const std::optional<std::string>& holder) {
    return holder ? state + ": " + *holder : state;
}

// PortHolder searches the kernel's lock table, so it is asked only about busy devices. When it
// finds nobody, StateText prints the state alone.
std::optional<std::string> HolderIfBusy(const std::string& state, const std::string& path) {
    return state == "busy" ? PortHolder(path) : std::nullopt;
}

// udev returns null for an attribute the device lacks; that becomes an empty string, which the
// text listing leaves out for vendor, product and serial. The value is copied, because udev's
// pointer lasts only as long as the device.
std::string Attr(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value != nullptr ? value : "";
}

// A serial line: a terminal of a device (virtual consoles, pseudo-terminals and the like have
// none); of the ports a serial driver sets up whether or not a UART is there (ttyS0 ... ttyS31),
// only those whose port type is known. Read from sysfs, so that a user without access to the
// devices sees the same list.
bool IsSerialLine(udev_device* device) {
    const char* syspath = udev_device_get_syspath(device);
    if (syspath == nullptr || std::string(syspath).find("/virtual/") != std::string::npos) {
        return false;
    }
    // Drivers without this attribute, as with many USB adapters, pass. Where it exists, "0" is
    // PORT_UNKNOWN and drops the line, while "4", a 16550A, keeps it.
    const char* type = udev_device_get_sysattr_value(device, "type");
    return type == nullptr || std::strtol(type, nullptr, 10) != PORT_UNKNOWN;
}

// Lists the serial lines udev knows, sorted by path, each with its state, USB data and by-id
// links. If udev gives no context the result is empty, which RunPorts reports as no devices found.
std::vector<Device> FindDevices() {
    std::vector<Device> devices;
    std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), udev_unref);
    if (context) {
        std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> list(
            udev_enumerate_new(context.get()), udev_enumerate_unref);
        udev_enumerate_add_match_subsystem(list.get(), "tty");
        udev_enumerate_scan_devices(list.get());
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list.get())) {
            std::unique_ptr<udev_device, decltype(&udev_device_unref)> device(
                udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)),
                udev_device_unref);
            if (!device) {
                continue;
            }
            const char* node = udev_device_get_devnode(device.get());
            if (node == nullptr || !IsSerialLine(device.get())) {
                continue;
            }
            Device d;
            d.path = node;
            d.state = Probe(d.path);
            d.holder = HolderIfBusy(d.state, d.path);
            // Walks up from the tty to the USB device that carries it, as the descriptor strings
            // belong there and not to the tty. The parent is owned by the child device and must
            // not be released separately. Lines without such a parent leave usb unset.
            if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(
                    device.get(), "usb", "usb_device")) {
                d.usb =
                    UsbInfo{Attr(usb, "idVendor"), Attr(usb, "idProduct"),
                            Attr(usb, "manufacturer"), Attr(usb, "product"), Attr(usb, "serial")};
            }
            devices.push_back(d);
        }
    }
    // Plain string order, so /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::sort(devices.begin(), devices.end(),
              [](const Device& a, const Device& b) { return a.path < b.path; });
    for (const std::string& name : ByIdNames()) {
        const std::string link = std::string(kByIdFolder) + "/" + name;
        // A by-id name is a link, so it is resolved before comparing: one that leads to
        // /dev/ttyUSB0 is added to the device with that path. Several links may land on one
        // device, and a dangling one lands on none.
        const std::string target = RealPath(link);
        for (Device& d : devices) {
            if (d.path == target) {
                d.by_id.push_back(link);
            }
        }
    }
    return devices;
}

}  // namespace

// Gathers everything first, then prints it as one JSON object or as text. The COM loop has to run
// before any output because it also fills in the com names of the devices. A busy, absent or
// unresolvable port is part of the report, so the status is kExitOk in both modes.
int RunPorts(Output& out, const std::optional<std::string>& port) {
    std::vector<Device> devices = FindDevices();
    // When no path could be worked out, path stays empty and state carries the error text instead
    // of a device state; the text listing tells the two cases apart by the empty path.
    struct Com {
        std::string name, path, target, state;
        bool exists;
        std::optional<std::string> holder;
    };
    std::vector<Com> coms;
    for (std::uint16_t n = 1; n <= kLastNamedPort; ++n) {
        std::string error;
        const std::optional<std::string> path = ComPortDevice(n, &error);
        Com c{"COM" + std::to_string(n), "", "", "", false, std::nullopt};
        if (!path) {
            c.state = error;
        } else {
            c.path = *path;
            c.target = RealPath(c.path);
            c.exists = !c.target.empty();
            c.state = c.exists ? Probe(c.path) : "absent";
            c.holder = HolderIfBusy(c.state, c.path);
            for (Device& d : devices) {
                // Compares the resolved target, so a COM name that goes through a link still finds
                // its device. Two COM names leading to one device are both added to it.
                if (d.path == c.target) {
                    d.com.push_back(c.name);
                }
            }
        }
        coms.push_back(c);
    }
    // Where varnok's own port leads: --port, $VARNOK_PORT, and COM1 when neither is there.
    struct Lead {
        std::string from;  // "--port", "VARNOK_PORT", "default"
        std::string port, path, chain, state, error;
        std::optional<std::string> holder;
        bool used = false;
    };
    std::vector<Lead> leads;
    const char* environment = std::getenv("VARNOK_PORT");
    const bool environment_set = environment != nullptr && *environment != '\0';
    // Resolves one candidate and records it even when that fails: error is then set and path and
    // state stay empty. used marks the candidate varnok would take.
    const auto lead = [&](const std::string& from, const std::string& name, bool used) {
        Lead l{from, name, "", name, "", "", std::nullopt, used};
        const auto path = ResolvePort(name, &l.error);
        if (path) {
            l.path = *path;
            l.chain = PortChain(name, *path);
            l.state = RealPath(*path).empty() ? "absent" : Probe(*path);
            l.holder = HolderIfBusy(l.state, *path);
        }
        leads.push_back(l);
    };
    if (port) {
        lead("--port", *port, true);
    }
    if (environment_set) {
        // With both given, --port is used and the variable is still listed, with used false. With
        // the variable alone, it is the one used. The default is added only when neither is there,
        // so exactly one entry is marked as used.
        lead("VARNOK_PORT", environment, !port);
    }
    if (!port && !environment_set) {
        lead("default", DefaultPort(), true);
    }
    if (out.json()) {
        OrderedJson list = OrderedJson::array();
        for (const Device& d : devices) {
            OrderedJson j;
            j["device"] = d.path;
            j["state"] = d.state;
            if (d.usb) {
                j["usb"] = {{"vendor_id", d.usb->vendor_id},
                            {"product_id", d.usb->product_id},
                            {"vendor", d.usb->vendor},
                            {"product", d.usb->product},
                            {"serial", d.usb->serial}};
            }
            j["by_id"] = d.by_id;
            j["com"] = d.com;
            // The key is left out when the holder is unknown, so a device can be "busy" without
            // held_by.
            if (d.holder) {
                j["held_by"] = *d.holder;
            }
            list.push_back(j);
        }
        OrderedJson com = OrderedJson::array();
        for (const Com& c : coms) {
            OrderedJson j = {
                {"port", c.name}, {"path", c.path}, {"exists", c.exists}, {"state", c.state}};
            if (c.holder) {
                j["held_by"] = *c.holder;
            }
            com.push_back(j);
        }
        OrderedJson port_list = OrderedJson::array();
        for (const Lead& l : leads) {
            OrderedJson j = {{"from", l.from}, {"port", l.port}, {"used", l.used}};
            // An entry has either error, or path, device and state. device is the resolved path
            // and is an empty string when the port is absent.
            if (!l.error.empty()) {
                j["error"] = l.error;
            } else {
                j["path"] = l.path;
                j["device"] = RealPath(l.path);
                j["state"] = l.state;
                if (l.holder) {
                    j["held_by"] = *l.holder;
                }
            }
            port_list.push_back(j);
        }
        out.Json({{"devices", list}, {"com", com}, {"port", port_list}});
        return kExitOk;
    }
    if (devices.empty()) {
        out.Data("no serial devices found");
    }
    for (const Device& d : devices) {
        std::string line = d.path + "  " + StateText(d.state, d.holder);
        if (d.usb) {
            line += "  USB " + d.usb->vendor_id + ":" + d.usb->product_id;
            for (const std::string* s : {&d.usb->vendor, &d.usb->product}) {
                if (!s->empty()) {
                    line += " " + *s;
                }
            }
            if (!d.usb->serial.empty()) {
                line += ", serial " + d.usb->serial;
            }
        }
        for (const std::string& c : d.com) {
            line += "  (" + c + ")";
        }
        out.Data(line);
        for (const std::string& link : d.by_id) {
            out.Data("    " + link);
        }
    }
    out.Data("");
    out.Data(
        "COM ports of the bench program (VARNOK_COM<n>, then [ports] COM<n> of its settings "
        "file, then /dev/ttyS<n-1>):");
    for (const Com& c : coms) {
        std::string line = "  " + c.name + "  ";
        if (c.path.empty()) {
            line += c.state;
        } else {
            line += c.path;
            // The arrow appears only when the path is a link: a COM path of /dev/ttyS0 that
            // resolves to itself is printed once.
            if (c.exists && c.target != c.path) {
                line += " -> " + c.target;
            }
            line += "  " + StateText(c.state, c.holder);
        }
        out.Data(line);
    }
    out.Data("");
    out.Data("varnok's port (--port, else $VARNOK_PORT, else COM1):");
    // Prints the entry of leads whose from matches, or the absent text when there is none. A null
    // absent drops the row, so the default appears only when it is in force.
    const auto show = [&](const char* label, const std::string& from, const char* absent) {
        std::string line = std::string("  ") + label;
        const auto l = std::find_if(leads.begin(), leads.end(),
                                    [&](const Lead& candidate) { return candidate.from == from; });
        if (l == leads.end()) {
            if (absent != nullptr) {
                out.Data(line + absent);
            }
            return;
        }
        line += l->error.empty() ? l->chain + "  " + StateText(l->state, l->holder) : l->error;
        out.Data(line + (l->used ? "  (used)" : ""));
    };
    // The labels are padded to one width, 14 characters, so that the values line up.
    show("--port        ", "--port", "not given");
    show("$VARNOK_PORT  ", "VARNOK_PORT", "not set");
    show("default       ", "default", nullptr);
    return kExitOk;
}

void AddPortsCommand(CLI::App& app, CommandLine& line) {
    app.add_subcommand("ports",
                       "list the serial devices (USB vendor, product and serial; "
                       "/dev/serial/by-id names; busy or free), where COM1-COM9 lead, and where "
                       "--port and $VARNOK_PORT lead")
        ->callback([&line] {
            // Parsing only stores the action; RunPorts runs when the action is called with an
            // Output. Both lambdas hold line by reference, so it must outlive them.
            line.action.without_module = [&line](Output& out) {
                // count() tells whether --port was given at all, which the text in global.port
                // alone does not show; without it RunPorts gets nullopt and turns to the variable
                // or the default.
                return RunPorts(out, line.port_option->count() > 0 ? std::optional(line.global.port)
                                                                   : std::nullopt);
            };
        });
}

}  // namespace varnok::cli
