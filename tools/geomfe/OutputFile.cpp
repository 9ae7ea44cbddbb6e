/*
 * Puts content into files so that a regular file is replaced only once its new content is
 * complete. CommitFile resolves the links, looks at what the target is and hands over to
 * WriteReplacing or WriteDirectly. Both open a descriptor and pass it to Fill, which runs the
 * caller's writer on a DescriptorStream and reduces the outcome to one number, and both then close
 * it, keeping the earliest error. Appending and path comparison share the same link resolution.
 */
#include "OutputFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace geomfe {

// The put area spans the whole 64 KiB vector, and the stream buffer keeps raw pointers into it, so
// `bytes` must not be resized afterwards.
DescriptorStream::Buffer::Buffer(int file) : descriptor(file), bytes(1 << 16) {
    setp(bytes.data(), bytes.data() + bytes.size());
}

// Empties the buffer into the descriptor. Once `error` is set the loop is skipped and buffered
// bytes are dropped, which is how the first errno survives later writes.
bool DescriptorStream::Buffer::WriteOut() {
    const char* at = pbase();
    while (error == 0 && at < pptr()) {
        // A write may take less than it is offered: with 65536 bytes pending and 4096 taken, `at`
        // advances and the next turn offers the remaining 61440.
        const ssize_t written = ::write(descriptor, at, static_cast<size_t>(pptr() - at));
        if (written < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno and would keep the loop turning, so it is recorded as EIO.
        if (written <= 0)
            error = written < 0 ? errno : EIO;
        else
            at += written;
    }
    setp(bytes.data(), bytes.data() + bytes.size());
    return error == 0;
}

// The stream calls this when the buffer is full. After WriteOut the buffer is empty, so there is
// room for `c`; an eof argument asks for the flush alone.
int DescriptorStream::Buffer::overflow(int c) {
    if (!WriteOut())
        return traits_type::eof();
    if (c != traits_type::eof()) {
        *pptr() = static_cast<char>(c);
        pbump(1);
    }
    // Returning eof would signal failure, so not_eof turns an eof argument into some other value.
    return traits_type::not_eof(c);
}

int DescriptorStream::Buffer::sync() {
    return WriteOut() ? 0 : -1;
}

// The base class is constructed before _Buffer exists, so it starts with a null buffer. Attaching
// the real one with rdbuf also clears the bad state that the null buffer caused.
DescriptorStream::DescriptorStream(int descriptor) : std::ostream(nullptr), _Buffer(descriptor) {
    rdbuf(&_Buffer);
}

// A destructor cannot report a failed write, so whoever needs the error calls Drain first. The
// descriptor must still be open here; in Fill the stream is gone before the caller closes it.
DescriptorStream::~DescriptorStream() {
    _Buffer.WriteOut();
}

bool DescriptorStream::Drain() {
    flush();
    return _Buffer.WriteOut() && static_cast<bool>(*this);
}

// Error 0 stands for a writer that failed without an errno: the callers turn the -1 of Fill into
// it.
std::string CannotWrite(const std::string& path, int error) {
    const std::string reason = error == ENXIO ? "a FIFO that no process reads"
                               : error == 0   ? "the writer failed"
                                              : std::strerror(error);
    return "cannot write " + path + ": " + reason;
}

namespace {

// The slash is kept so that a name can be appended directly: "out/a.ply" gives "out/", and "a.ply"
// gives an empty string.
std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// `path` with its symbolic links followed, up to the file they lead to (which may not exist).
bool FollowLinks(std::string path, std::string& target, int& error) {
    // The bound ends a cycle of links, which is reported as ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            target = path;
            return true;
        }
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t size = readlink(path.c_str(), link.data(), link.size() - 1);
        if (size <= 0) {
            error = size < 0 ? errno : ENOENT;
            return false;
        }
        const std::string text(link.data(), static_cast<size_t>(size));
        // A relative link counts from the folder that holds it: "out/last.ply" pointing to
        // "run1.ply" leads to "out/run1.ply".
        path = text[0] == '/' ? text : Folder(path) + text;
    }
    error = ELOOP;
    return false;
}

// Closes the descriptor; the errno of a failed close, or `error` when there was one before.
int Close(int descriptor, int error) {
    const int closed = ::close(descriptor);
    return error != 0 ? error : (closed != 0 ? errno : 0);
}

// Runs `write` on the descriptor: 0, the errno of a failed write (ENOMEM when memory ran out
// on the way), or -1 when `write` could not produce the content.
int Fill(int descriptor, const std::function<bool(std::ostream&)>& write) {
    DescriptorStream out(descriptor);
    bool written = false;
    try {
        written = write(out);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return out.Drain() ? (written ? 0 : -1) : out.Error();
}

// Writes into a character device or a FIFO as it is.
Outcome WriteDirectly(const std::string& path, const std::string& target,
                      const std::function<bool(std::ostream&)>& write) {
    // Without O_NONBLOCK, opening a FIFO that nobody reads would wait forever.
    const int descriptor = open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return Outcome::Failure(kExitUnwritable, CannotWrite(path, errno));
    // The flag was wanted for the opening only. Left on, a write to a pipe whose reader is slow
    // would fail with EAGAIN instead of waiting.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    int error = Fill(descriptor, write);
    error = Close(descriptor, error);
    if (error != 0)
        return Outcome::Failure(kExitUnwritable, CannotWrite(path, error < 0 ? 0 : error));
    return Outcome::Success();
}

// umask can only be read by setting it, so it is put back at once. A mask of 022 gives the mode
// 0644.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Writes a regular file through a temporary file beside it; `mode` for the result.
Outcome WriteReplacing(const std::string& path, const std::string& target, mode_t mode,
                       const std::function<bool(std::ostream&)>& write) {
    const size_t slash = target.find_last_of('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Sharing the target's folder keeps the rename within one directory. For "out/a.ply" the
    // pattern is "out/.a.ply.XXXXXX"; mkostemp overwrites the X's in place, so `pattern` then
    // holds the real name.
    std::string pattern = Folder(target) + "." + name + ".XXXXXX";
    // mkostemp opens with O_CREAT | O_EXCL: a planted file or link of that name is never used.
    const int descriptor = mkostemp(&pattern[0], O_CLOEXEC);
    if (descriptor < 0)
        return Outcome::Failure(kExitUnwritable, CannotWrite(path, errno));
    // mkostemp creates the file for its owner only, so the wanted mode is set explicitly.
    int error = fchmod(descriptor, mode) == 0 ? 0 : errno;
    if (error == 0)
        error = Fill(descriptor, write);
    // Synced before the rename, so that after a crash the final name does not lead to content that
    // never reached the disk.
    if (error == 0 && fsync(descriptor) != 0)
        error = errno;
    error = Close(descriptor, error);
    if (error == 0 && std::rename(pattern.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(pattern.c_str());
        return Outcome::Failure(kExitUnwritable, CannotWrite(path, error < 0 ? 0 : error));
    }
    return Outcome::Success();
}

} // namespace

Outcome CommitFile(const std::string& path, const std::function<bool(std::ostream&)>& write) {
    std::string target;
    int error = 0;
    if (!FollowLinks(path, target, error))
        return Outcome::Failure(kExitUnwritable, CannotWrite(path, error));
    struct stat status;
    if (stat(target.c_str(), &status) != 0) {
        if (errno != ENOENT)
            return Outcome::Failure(kExitUnwritable, CannotWrite(path, errno));
        return WriteReplacing(path, target, NewFileMode(), write);
    }
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
    if (S_ISREG(status.st_mode))
        return WriteReplacing(path, target, status.st_mode & 07777, write);
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode))
        return WriteDirectly(path, target, write);
    if (S_ISDIR(status.st_mode))
        return Outcome::Failure(kExitUnwritable, CannotWrite(path, EISDIR));
    return Outcome::Failure(kExitUnwritable,
                            "cannot write " + path +
                                ": not a regular file, a character device or a FIFO");
}

Outcome CommitText(const std::string& path, const std::string& text) {
    return CommitFile(path, [&text](std::ostream& out) {
        out << text;
        return static_cast<bool>(out);
    });
}

int OpenForAppend(const std::string& path, int& error) {
    std::string target;
    if (!FollowLinks(path, target, error))
        return -1;
    struct stat status;
    // A failed stat is no error here: open then creates the file or gives the reason itself.
    if (stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISCHR(status.st_mode) && !S_ISFIFO(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    const int descriptor = open(
        target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        error = errno;
        return -1;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    // stat follows links, so a link equals its target, and two hard links to one file are equal
    // too.
    if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    std::string targetA, targetB;
    int error = 0;
    if (!FollowLinks(a, targetA, error) || !FollowLinks(b, targetB, error))
        return false;
    std::error_code ignored;
    return std::filesystem::weakly_canonical(targetA, ignored) ==
           std::filesystem::weakly_canonical(targetB, ignored);
}

bool IsRegularOrMissing(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

} // namespace geomfe
