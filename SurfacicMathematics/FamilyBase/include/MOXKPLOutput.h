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
///
/// The stream never requests memory and never throws: the lines being built live in a fixed
/// table made when the library is loaded, room for kMaxPendingLines threads at once, each
/// line up to kMaxLineLength characters (longer lines are cut there and still end with their
/// newline). A thread that finds the table full writes its text as it comes.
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

    /// Appends `text` (null: "(null)") to this thread's current line; text that ends with
    /// "\n" completes the line, which is then written whole.
    /// \return this stream, for the next item of the chain.
    MOXKPLOutput& operator<<(const char* text);
    /// Appends `value` in decimal.
    /// \return this stream.
    MOXKPLOutput& operator<<(int value);
    /// Appends `value` with ten significant digits (printf's %.10g).
    /// \return this stream.
    MOXKPLOutput& operator<<(double value);
    /// Appends the address `pointer` (printf's %p).
    /// \return this stream.
    MOXKPLOutput& operator<<(const void* pointer);

    /// Lines that may be in progress at once, one per thread; a thread beyond them writes its
    /// pieces as they come.
    static constexpr int kMaxPendingLines = 64;
    /// Characters a line may hold, its newline included; a longer line is cut.
    static constexpr int kMaxLineLength = 1024;

private:
    MOXKPLOutput() = default;
};

#endif
