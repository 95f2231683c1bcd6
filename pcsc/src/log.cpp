#include "log.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

namespace varnok::pcsc {

namespace {

using PcscdLog = void (*)(int priority, const char* format, ...);

// pcscd exports log_msg to the drivers it loads; a test host that loads the driver has none.
PcscdLog FindPcscdLog() {
    return reinterpret_cast<PcscdLog>(dlsym(RTLD_DEFAULT, "log_msg"));
}

}  // namespace

void Log(LogLevel level, const char* format, ...) {
    static const PcscdLog pcscd_log = FindPcscdLog();
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (pcscd_log != nullptr) {
        pcscd_log(static_cast<int>(level), "ifdvarnok: %s", text);
    } else if (level >= LogLevel::kError) {
        std::fprintf(stderr, "ifdvarnok: %s\n", text);
    }
}

}  // namespace varnok::pcsc
