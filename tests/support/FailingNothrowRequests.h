#ifndef FailingNothrowRequests_H
#define FailingNothrowRequests_H

#include <functional>

// Nothrow memory requests that fail on demand, for the out-of-memory paths of the tests. A test
// program that calls these functions gets this file's replacements of the global nothrow
// operator new and new[]; programs that do not keep the standard ones.
namespace FailingNothrowRequests {

// From now on, counting from 1, the n-th nothrow request fails; the failure count restarts.
void FailNth(long n);
// Stops counting: every later request is served.
void Disarm();
// Requests failed since the last FailNth.
long Failures();
// Requests made since the last FailNth, the failed one included, while armed.
long Requests();
// Runs call(n) with the n-th request failing, for n = 1, 2, … until a run makes no more than
// n − 1 requests; returns the number of failure points tried.
int ForEachFailurePoint(const std::function<void(long)>& call);

} // namespace FailingNothrowRequests

#endif
