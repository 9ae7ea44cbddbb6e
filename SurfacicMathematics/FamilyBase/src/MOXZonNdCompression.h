#ifndef MOXZonNdCompression_H
#define MOXZonNdCompression_H

#include "MOXZonNdGraph.h"

namespace MOXZonNd {

// Merges the nodes whose closed neighbourhoods are equal into weighted vertices; the members of
// vertex c are member[memberStart[c] …], increasing.
class Compression {
public:
    bool Build(int n, const long long* adjacencyStart, const int* adjacent);

    Graph _Graph;
    Array<int> _MemberStart;
    Array<int> _Member;

private:
    bool Group(int n, const long long* adjacencyStart, const int* adjacent, int* groupOf);
};

} // namespace MOXZonNd

#endif
