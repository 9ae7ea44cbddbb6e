// Replacements of the throwing global operator new and new[] (and the matching deletes), so
// that FailingNothrowRequests::Failing::Every can fail them too: a failed request throws
// std::bad_alloc, as the standard forms do when memory runs out. Linked into the programs that
// fail every request; the others keep the standard forms.

#include "FailingNothrowRequests.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

void* Allocate(std::size_t size) {
    if (FailingNothrowRequests::ThrowingRequestFails())
        throw std::bad_alloc();
    for (;;) {
        if (void* memory = std::malloc(size > 0 ? size : 1))
            return memory;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}

void* operator new[](std::size_t size) {
    return Allocate(size);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
