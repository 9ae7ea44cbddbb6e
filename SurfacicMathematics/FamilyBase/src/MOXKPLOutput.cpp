#include "MOXKPLOutput.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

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

// Text of the line being built by this thread.
std::string& PendingLine() {
    thread_local std::string line;
    return line;
}

void WritePendingLine() {
    std::string& line = PendingLine();
    {
        std::lock_guard<std::mutex> lock(DestinationMutex());
        std::ostream* destination = Destination();
        if (destination != nullptr) {
            destination->write(line.data(), static_cast<std::streamsize>(line.size()));
            destination->flush();
        }
    }
    line.clear();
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
    PendingLine() += text;
    // Every message ends with the string "\n": that is where a line is complete.
    const size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n')
        WritePendingLine();
    return *this;
}

MOXKPLOutput& MOXKPLOutput::operator<<(int value) {
    PendingLine() += std::to_string(value);
    return *this;
}

MOXKPLOutput& MOXKPLOutput::operator<<(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    PendingLine() += text;
    return *this;
}

MOXKPLOutput& MOXKPLOutput::operator<<(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    PendingLine() += text;
    return *this;
}
