#include "MOXKPLOutput.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

std::mutex& DestinationMutex() {
    static std::mutex mutex;
    return mutex;
}

// Null means silent; the default destination is standard error.
std::ostream*& Destination() {
    static std::ostream* destination = &std::cerr;
    return destination;
}

// Sends text to the destination; the caller holds the mutex. A caller's stream may be set to
// throw on errors: the text is then lost, but the exception stays here.
void Write(const char* text, std::size_t length) {
    std::ostream* destination = Destination();
    if (destination == nullptr || length == 0)
        return;
    try {
        destination->write(text, static_cast<std::streamsize>(length));
        destination->flush();
    } catch (...) {
    }
}

// The line a thread is building. Fixed storage: a thread_local string would allocate, and its
// first use on a thread registers a destructor, which glibc aborts on when memory is short.
struct PendingLine {
    std::thread::id owner; // the default id: the entry is free
    std::size_t length = 0;
    char text[MOXKPLOutput::kMaxLineLength];
};

PendingLine* PendingLines() {
    static PendingLine lines[MOXKPLOutput::kMaxPendingLines];
    return lines;
}

// The entry of the calling thread, claimed if it has none; null when the table is full. The
// caller holds the mutex.
PendingLine* LineOfThisThread() {
    const std::thread::id self = std::this_thread::get_id();
    PendingLine* lines = PendingLines();
    PendingLine* free = nullptr;
    for (int i = 0; i < MOXKPLOutput::kMaxPendingLines; ++i) {
        if (lines[i].owner == self)
            return &lines[i];
        if (free == nullptr && lines[i].owner == std::thread::id())
            free = &lines[i];
    }
    if (free != nullptr) {
        free->owner = self;
        free->length = 0;
    }
    return free;
}

// Adds text to the calling thread's line and writes the line out when the text ends it.
void Add(const char* text, std::size_t length) {
    std::lock_guard<std::mutex> lock(DestinationMutex());
    const bool endsLine = length > 0 && text[length - 1] == '\n';
    PendingLine* line = LineOfThisThread();
    if (line == nullptr) {
        Write(text, length);
        return;
    }
    // One character stays free for the newline of a cut line.
    const std::size_t room = MOXKPLOutput::kMaxLineLength - 1 - line->length;
    const std::size_t kept = length < room ? length : room;
    std::memcpy(line->text + line->length, text, kept);
    line->length += kept;
    if (!endsLine)
        return;
    if (line->text[line->length - 1] != '\n')
        line->text[line->length++] = '\n';
    Write(line->text, line->length);
    line->length = 0;
    line->owner = std::thread::id();
}

} // namespace

MOXKPLOutput& MOXKPLOutput::GetOut() {
    static MOXKPLOutput stream;
    return stream;
}

void MOXKPLOutput::SetStream(std::ostream* destination) {
    std::lock_guard<std::mutex> lock(DestinationMutex());
    Destination() = destination;
}

std::ostream* MOXKPLOutput::GetStream() {
    std::lock_guard<std::mutex> lock(DestinationMutex());
    return Destination();
}

void MOXKPLOutput::ResetStream() {
    SetStream(&std::cerr);
}

MOXKPLOutput& MOXKPLOutput::operator<<(const char* text) {
    if (text == nullptr)
        text = "(null)";
    // Every message ends with the string "\n": that is where a line is complete.
    Add(text, std::strlen(text));
    return *this;
}

namespace {

// Formats into a buffer on the stack and adds the result.
template <class T> void AddFormatted(const char* format, T value) {
    char text[40];
    const int length = std::snprintf(text, sizeof text, format, value);
    if (length > 0)
        Add(text, static_cast<std::size_t>(length) < sizeof text ? static_cast<std::size_t>(length)
                                                                 : sizeof text - 1);
}

} // namespace

MOXKPLOutput& MOXKPLOutput::operator<<(int value) {
    AddFormatted("%d", value);
    return *this;
}

MOXKPLOutput& MOXKPLOutput::operator<<(double value) {
    AddFormatted("%.10g", value);
    return *this;
}

MOXKPLOutput& MOXKPLOutput::operator<<(const void* pointer) {
    AddFormatted("%p", pointer);
    return *this;
}
