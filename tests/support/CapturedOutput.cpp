/*
 * Points the diagnostic stream at a member string stream on construction, resets it on
 * destruction, and counts captured lines by exact match.
 */
#include "CapturedOutput.h"

#include "MOXKPLOutput.h"

CapturedOutput::CapturedOutput() {
    MOXKPLOutput::SetStream(&_Stream);
}

CapturedOutput::~CapturedOutput() {
    MOXKPLOutput::ResetStream();
}

int CapturedOutput::Count(const std::string& line) const {
    std::istringstream lines(_Stream.str());
    int count = 0;
    for (std::string current; std::getline(lines, current);)
        count += current == line ? 1 : 0;
    return count;
}
