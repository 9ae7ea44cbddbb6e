#ifndef GEOMFE_OUTCOME_H
#define GEOMFE_OUTCOME_H

#include <string>

namespace geomfe {

// Exit codes of the tool, one per kind of trouble.
enum ExitCode {
    kExitSuccess = 0,
    kExitComputationFailed = 1, // the library returned a failure code, or a check failed
    kExitUsage = 2,             // bad command line
    kExitUnreadable = 3,        // a file cannot be opened or is not a mesh file at all
    kExitMalformed = 4,         // a record of a file is wrong: the message names file and line
    kExitMeshRefused = 5,       // the mesh is well formed but unfit for the subcommand
    kExitUnwritable = 6,        // an output file cannot be written
};

// Result of a step of the tool: success, or an exit code with the message that explains it.
struct Outcome {
    int exitCode = kExitSuccess;
    std::string message;

    bool Ok() const { return exitCode == kExitSuccess; }
    static Outcome Success() { return Outcome(); }
    static Outcome Failure(int code, const std::string& text) { return Outcome{code, text}; }
};

} // namespace geomfe

#endif
