#ifndef GEOMFE_OUTPUTFILE_H
#define GEOMFE_OUTPUTFILE_H

#include "Outcome.h"

#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace geomfe {

// An output stream over a file descriptor that keeps the error of its first failed write,
// which std::ofstream does not tell. The descriptor stays open: the owner closes it.
class DescriptorStream : public std::ostream {
public:
    explicit DescriptorStream(int descriptor);
    ~DescriptorStream() override;
    DescriptorStream(const DescriptorStream&) = delete;
    DescriptorStream& operator=(const DescriptorStream&) = delete;

    // Writes what is buffered; false (with Error()) when a write has failed.
    bool Drain();
    // errno of the first failed write, 0 while every write succeeded.
    int Error() const { return _Buffer.error; }

private:
    struct Buffer : public std::streambuf {
        explicit Buffer(int descriptor);
        int overflow(int c) override;
        int sync() override;
        bool WriteOut();

        int descriptor;
        int error = 0;
        std::vector<char> bytes;
    };
    Buffer _Buffer;
};

// Writes an output file whole or not at all. `path` is resolved through its symbolic links
// first, so that a link is written through, not replaced. A regular file (new or not) is
// written to a temporary file created exclusively beside it, flushed, synced, closed and only
// then renamed into place, keeping the mode of the file it replaces; on any failure the
// temporary file is removed and an earlier file stays as it was. A character device or a FIFO
// (/dev/null, a pipe) is written directly; a FIFO that no process reads is refused at once.
// Anything else (a folder, a block device, a socket) is refused. `write` fills the stream and
// returns false when it could not produce the content. Failures exit with kExitUnwritable.
Outcome CommitFile(const std::string& path, const std::function<bool(std::ostream&)>& write);

// Writes `text` to `path` through CommitFile.
Outcome CommitText(const std::string& path, const std::string& text);

// Opens `path` (through its links) for appending, creating a regular file when there is none:
// a descriptor, or -1 with `error` set (EISDIR for a folder, ENXIO for a FIFO without reader).
int OpenForAppend(const std::string& path, int& error);

// Whether the two paths name one file (device and inode when both exist, else the same
// resolved path), and whether that is a regular file or a path that does not exist yet.
bool SameFile(const std::string& a, const std::string& b);
bool IsRegularOrMissing(const std::string& path);

// The message "cannot write path: reason" for an errno value.
std::string CannotWrite(const std::string& path, int error);

} // namespace geomfe

#endif
