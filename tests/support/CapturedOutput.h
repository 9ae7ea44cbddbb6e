#ifndef CapturedOutput_H
#define CapturedOutput_H

#include <sstream>
#include <string>

// Captures the diagnostic stream for the lifetime of the object.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string Text() const { return _Stream.str(); }
    // Number of lines equal to `line`.
    int Count(const std::string& line) const;

private:
    std::ostringstream _Stream;
};

#endif
