/*
 * Writes one diagnostic line, then ends the process.
 */
#include "MOXFatalError.h"

#include "MOXKPLOutput.h"

#include <cstdlib>

void MOXFatalError(const char* message, const char*, const char*, const char*, const char* file,
                   int line) {
    // Without the final "\n" the text could stay pending and be lost at the abort.
    MOXKPLOutput::GetOut() << "MOXFatalError: " << (message ? message : "") << " ("
                           << (file ? file : "?") << ", line " << line << ")"
                           << "\n";
    std::abort();
}
