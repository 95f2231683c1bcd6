// The files varnok reads (dumps, scripts, logs, key lists) and the dumps it writes.
//
// Where a dump is written. A dump holds the card's keys, and it often replaces an older dump
// of the same card, so:
//
//   "-"                      standard output
//   a regular file, or a     a new file beside it, mode 0600 whatever the umask, written, synced,
//   name where nothing is    closed and renamed over the name, then the folder synced: a reader
//                            sees the old file or the whole new one, never a part
//   a symbolic link          the same for the file it leads to (followed to the end): the link
//                            stays a link
//   anything else there      a device, a FIFO (or a link to one, /dev/stdout as well): written
//                            in place, never renamed over, as a shell's redirection does
//
// Every write, sync and close is checked; on a failure the new file goes and what was there
// stays.
#ifndef VARNOK_CLI_CARD_IMAGE_FILE_H
#define VARNOK_CLI_CARD_IMAGE_FILE_H

#include <optional>
#include <string>
#include <string_view>

#include "card_image.h"

namespace varnok::cli {

// Reads `file` ("-": standard input, read once however often asked) whole; nothing, with
// "file: reason" in `error`, when it cannot.
std::optional<std::string> ReadInput(const std::string& file, std::string* error);

// The dump format of `file`: `format` when given (mfd, bin, eml, json, mct), else by the file's
// extension, else, for a file read (`content`), by its content. Nothing, with the reason in
// `error`, for an unknown `format`, or for a file to be written whose extension does not tell.
std::optional<DumpFormat> ChooseFormat(const std::string& file, const std::string& format,
                                       const std::string* content, std::string* error);

// Writes `bytes` as the content of `path` (above). False with "path: reason" in `error`.
bool WriteOutputFile(const std::string& path, std::string_view bytes, std::string* error);

// Whether `path` can take a dump, before the card is read: its folder (or, for a device or a
// FIFO, the thing itself) must be writable. False with "path: reason" in `error`.
bool CheckOutputFile(const std::string& path, std::string* error);

// The path a symbolic link at `path` leads to, link after link (`path` itself when it is none).
// Nothing, with the reason, for a loop of links.
std::optional<std::string> FollowLinks(const std::string& path, std::string* error);

}  // namespace varnok::cli

#endif
