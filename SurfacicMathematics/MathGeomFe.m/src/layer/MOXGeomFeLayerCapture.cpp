/*
 * Swaps the library's diagnostic stream for a string buffer under one mutex, so captures on
 * different threads run one after another. The mutex is not recursive: a thread must not open a
 * second capture while its first lives.
 */
#include "MOXGeomFeLayerCapture.h"

#include "MOXKPLOutput.h"

#include <iostream>

namespace moxgeomfe {

namespace {

std::mutex& LayerMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

DiagnosticCapture::DiagnosticCapture(bool echo)
    : _Lock(LayerMutex()), _Previous(MOXKPLOutput::GetStream()), _Echo(echo) {
    MOXKPLOutput::SetStream(&_Text);
}

DiagnosticCapture::~DiagnosticCapture() {
    if (!_Finished)
        MOXKPLOutput::SetStream(_Previous);
}

std::string DiagnosticCapture::Finish() {
    if (!_Finished)
        MOXKPLOutput::SetStream(_Previous);
    // Tells the destructor not to restore the stream again; the lock itself is kept until
    // destruction.
    _Finished = true;
    std::string text = _Text.str();
    if (_Echo)
        std::cerr << text << std::flush;
    return text;
}

} // namespace moxgeomfe
