#ifndef MOXGeomFeLayerCapture_H
#define MOXGeomFeLayerCapture_H

#include <iosfwd>
#include <mutex>
#include <sstream>
#include <string>

namespace moxgeomfe {

// Holds the layer's process-wide lock and sends the library's diagnostic stream into a string
// for its lifetime; the caller's destination comes back at Finish or destruction.
class DiagnosticCapture {
public:
    explicit DiagnosticCapture(bool echo);
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

    // Restores the caller's destination and returns the captured text (also written to
    // standard error when echo was asked).
    std::string Finish();

private:
    std::unique_lock<std::mutex> _Lock;
    std::ostream* _Previous;
    std::ostringstream _Text;
    bool _Echo;
    bool _Finished = false;
};

} // namespace moxgeomfe

#endif
