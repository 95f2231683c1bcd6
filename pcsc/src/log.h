// The driver's log lines. Inside pcscd they go through pcscd's own log (its level and its
// destination: standard error with --foreground, else syslog); in another host, errors go to
// standard error.
#ifndef VARNOK_PCSC_LOG_H
#define VARNOK_PCSC_LOG_H

namespace varnok::pcsc {

enum class LogLevel : int { kDebug = 0, kInfo = 1, kError = 2, kCritical = 3 };

void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace varnok::pcsc

#endif  // VARNOK_PCSC_LOG_H
