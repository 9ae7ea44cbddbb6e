#ifndef MOXKPLOutput_H
#define MOXKPLOutput_H

#include "MOXFamilyExport.h"

#include <iosfwd>

/// The family's process-wide diagnostic stream.
///
/// Messages are chains `MOXKPLOutput::GetOut() << "text" << value << "\n"`. Text is collected
/// per thread and written to the destination as a whole line when the "\n" string arrives, so
/// lines from different threads never interleave. The destination is standard error until
/// SetStream() changes it.
class MOX_FAMILY_EXPORT MOXKPLOutput {
public:
    /// \return the process-wide stream.
    static MOXKPLOutput& GetOut();

    /// Sends every following line to `destination`; a null pointer silences the stream. The
    /// caller keeps `destination` alive while it is in use.
    static void SetStream(std::ostream* destination);
    /// Sends every following line to standard error again.
    static void ResetStream();
    /// \return the current destination: standard error's stream by default, null when silent.
    static std::ostream* GetStream();

    MOXKPLOutput& operator<<(const char* text);
    MOXKPLOutput& operator<<(int value);
    MOXKPLOutput& operator<<(double value);
    MOXKPLOutput& operator<<(const void* pointer);

private:
    MOXKPLOutput() = default;
};

#endif
