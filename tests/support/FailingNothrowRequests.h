#ifndef FailingNothrowRequests_H
#define FailingNothrowRequests_H

#include <functional>

// Memory requests that fail on demand, for the out-of-memory paths of the tests. A test program
// that calls these functions gets this file's replacements of the global nothrow operator new
// and new[]; programs that do not keep the standard ones. Programs that also link
// reliability/FailingThrowingRequests.cpp can fail the throwing forms too (Failing::Every).
namespace FailingNothrowRequests {

// Which requests count and fail: the nothrow forms only, or every request of the program.
enum class Failing { NothrowOnly, Every };

// From now on, counting from 1, the n-th request of the kind fails; the failure count restarts.
void FailNth(long n, Failing which = Failing::NothrowOnly);
// Stops counting: every later request is served.
void Disarm();
// Requests failed since the last FailNth.
long Failures();
// Requests made since the last FailNth, the failed one included, while armed.
long Requests();
// Runs prepare() (when given) unarmed, then call(n) with the n-th request of the kind failing,
// for n = 1, 2, … until a run makes no more than n − 1 requests; returns the number of failure
// points tried.
int ForEachFailurePoint(const std::function<void(long)>& call, Failing which = Failing::NothrowOnly,
                        const std::function<void()>& prepare = nullptr);

// Whether the replacements serve this program: a memory checker such as valgrind puts its own
// operator new in their place, and then no request fails on demand.
bool FailuresTakeEffect();

// For the replacements of the throwing forms: does this throwing request fail? Never while a
// nothrow request is being served through the throwing form.
bool ThrowingRequestFails();

} // namespace FailingNothrowRequests

#endif
