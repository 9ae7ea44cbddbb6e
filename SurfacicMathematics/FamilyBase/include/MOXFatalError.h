#ifndef MOXFatalError_H
#define MOXFatalError_H

/// Reports a broken internal assertion on the diagnostic stream (message, then file and line)
/// and aborts the process. The three middle arguments are unused context strings (may be null).
[[noreturn]] void MOXFatalError(const char* message, const char* context1, const char* context2,
                                const char* context3, const char* file, int line);

#endif
