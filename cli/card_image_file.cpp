/*
 * Reads whole inputs, picks a dump's format and puts finished bytes at an output path.
 * WriteOutputFile sorts the path by stat: a regular file or a free name has its links followed and
 * goes to ReplaceRegular, while a device or a FIFO goes to WriteInPlace. CheckOutputFile makes
 * much the same split without writing, so a change to one usually belongs in the other. Helpers
 * pass the cause of a failure on in errno, which must be turned into text before another call can
 * change it.
 */
#include "card_image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

namespace varnok::cli {

namespace {

constexpr int kMostLinks = 40;  // as the kernel follows them

std::string Reason(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// The result is used to open the folder and to build paths, so it must not be empty: "card.mfd"
// gives ".", "/card.mfd" gives "/" and "a/card.mfd" gives "a".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Every byte, whatever the kernel takes at a time; errno is left as the failed write set it.
bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A signal came before any byte was taken, so the same write is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that takes nothing does not set errno, so the caller's message gets a cause
            // here.
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// fsync that takes "nothing to sync here" (a terminal, a pipe, a character device) as done.
bool SyncIfItKeeps(int fd) {
    if (fsync(fd) == 0) {
        return true;
    }
    return errno == EINVAL || errno == ENOTSUP || errno == EROFS;
}

// `truncate`: a regular file that cannot be replaced (below).
bool WriteInPlace(const std::string& path, std::string_view bytes, bool truncate,
                  std::string* error) {
    // O_NOCTTY keeps a terminal named as output from becoming the controlling one. Without
    // O_CREAT, a name that vanished after the caller's stat is an error instead of a new file.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    if (fd < 0) {
        *error = Reason(path, errno);
        return false;
    }
    if (!WriteAll(fd, bytes) || !SyncIfItKeeps(fd)) {
        *error = Reason(path, errno);
        close(fd);
        return false;
    }
    if (close(fd) != 0) {
        *error = Reason(path, errno);
        return false;
    }
    return true;
}

bool ReplaceRegular(const std::string& path, const std::string& target, std::string_view bytes,
                    std::string* error) {
    // The new file has to be beside the target, since rename cannot cross file systems. mkostemp
    // overwrites the X's in place, so temp then holds the name that rename and unlink need.
    std::string temp = target + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = Reason(path, errno);
        return false;
    }
    // The reason is taken first, as close and unlink may change errno. A descriptor whose close
    // was already tried comes in as -1, so that it is not closed twice.
    auto fail = [&](int fd_to_close) {
        *error = Reason(path, errno);
        if (fd_to_close >= 0) {
            close(fd_to_close);
        }
        unlink(temp.c_str());
        return false;
    };
    // mkostemp makes it 0600 already; said once more, as it is what keeps the keys private.
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0 || !WriteAll(fd, bytes) || fsync(fd) != 0) {
        return fail(fd);
    }
    // The content was synced above, before the name moves to it; the other way round, a crash
    // could leave the name on a file whose bytes never reached the disk.
    if (close(fd) != 0 || rename(temp.c_str(), target.c_str()) != 0) {
        return fail(-1);
    }
    // The rename itself lasts once the folder is on the disk.
    const int folder = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *error = Reason(path, errno);
        return false;
    }
    if (!SyncIfItKeeps(folder)) {
        *error = Reason(path, errno);
        close(folder);
        return false;
    }
    if (close(folder) != 0) {
        *error = Reason(path, errno);
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> FollowLinks(const std::string& path, std::string* error) {
    std::string current = path;
    // Pass i looks at the path reached after i links, so 40 links are followed and the last pass
    // looks at what the fortieth led to. If that is a link too, the loop ends in ELOOP.
    for (int i = 0; i <= kMostLinks; ++i) {
        struct stat st {};
        // A name lstat cannot look up also ends the walk without an error: for a dangling link it
        // is the place where the new file is made.
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        // Links in /proc can report size 0, hence the 255. The extra byte reveals a cut text: for
        // a size of 12 the buffer holds 13, and a readlink that fills all 13 is refused.
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) {
            *error = Reason(path, n < 0 ? errno : ENAMETOOLONG);
            return std::nullopt;
        }
        const std::string target(buffer.data(), static_cast<std::size_t>(n));
        // A relative target counts from the folder of the link, not the working directory: "/d/a"
        // leading to "b" gives "/d/b".
        current = target.starts_with('/') ? target : FolderOf(current) + "/" + target;
    }
    *error = Reason(path, ELOOP);
    return std::nullopt;
}

bool WriteOutputFile(const std::string& path, std::string_view bytes, std::string* error) {
    if (path == "-") {
        struct stat st {};
        // Only output redirected to a regular file is synced, as fsync fails on a pipe or a
        // terminal.
        const bool regular = fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
        if (!WriteAll(STDOUT_FILENO, bytes) || (regular && fsync(STDOUT_FILENO) != 0)) {
            *error = Reason("standard output", errno);
            return false;
        }
        return true;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            *error = Reason(path, errno);
            return false;
        }
        // Nothing there yet, or a link that leads to nothing yet: made where it leads.
        const auto target = FollowLinks(path, error);
        return target && ReplaceRegular(path, *target, bytes, error);
    }
    if (S_ISDIR(st.st_mode)) {
        *error = Reason(path, EISDIR);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        return WriteInPlace(path, bytes, false, error);  // opened through any links
    }
    const auto target = FollowLinks(path, error);
    if (!target) {
        return false;
    }
    // Inode numbers repeat between file systems, so the device is compared as well.
    struct stat found {};
    if (stat(target->c_str(), &found) != 0 || found.st_ino != st.st_ino ||
        found.st_dev != st.st_dev) {
        // A file that no path names (a link of /proc to a file that was deleted): only in place.
        return WriteInPlace(path, bytes, true, error);
    }
    return ReplaceRegular(path, *target, bytes, error);
}

bool CheckOutputFile(const std::string& path, std::string* error) {
    if (path == "-") {
        return true;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            *error = Reason(path, EISDIR);
            return false;
        }
        if (access(path.c_str(), W_OK) != 0) {
            *error = Reason(path, errno);
            return false;
        }
        return true;
    }
    const auto target = FollowLinks(path, error);
    if (!target) {
        return false;
    }
    // The folder's permission counts, not the file's own, because rename replaces the folder's
    // entry.
    if (access(FolderOf(*target).c_str(), W_OK) != 0) {
        *error = Reason(path, errno);
        return false;
    }
    return true;
}

std::optional<std::string> ReadInput(const std::string& file, std::string* error) {
    std::string content;
    if (file == "-") {
        // Read once: a command checks its input before it runs it.
        static std::optional<std::string> standard_input;
        // Empty input is remembered too, as an optional holding an empty string.
        if (!standard_input) {
            std::ostringstream buffer;
            buffer << std::cin.rdbuf();
            standard_input = buffer.str();
        }
        return standard_input;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = file + ": " + std::strerror(errno);
        return std::nullopt;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = file + ": cannot be read";
        return std::nullopt;
    }
    return content;
}

std::optional<DumpFormat> ChooseFormat(const std::string& file, const std::string& format,
                                       const std::string* content, std::string* error) {
    if (!format.empty()) {
        const auto f = FormatFromName(format);
        if (!f) {
            *error = "--format " + format + ": one of mfd, bin, eml, json, mct";
        }
        return f;
    }
    if (const auto f = FormatFromExtension(file)) {
        return f;
    }
    // A null content stands for a file about to be written, which has nothing to sniff yet.
    if (content != nullptr) {
        return SniffFormat(*content);
    }
    *error = file + ": the extension does not tell the format; give --format mfd|bin|eml|json|mct";
    return std::nullopt;
}

}  // namespace varnok::cli
