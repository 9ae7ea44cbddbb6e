#ifndef MOXGeomFeSPAVector_H
#define MOXGeomFeSPAVector_H

#include "MOXMathVector.h"

// Work vectors of a squared polygon area evaluation over up to `GetNbVertices()` vertices:
// relative vectors Pj − P0 (entry 0 unused) and derivative vectors, entry 3·j + c holding the
// derivative of twice the vector area with respect to coordinate c of vertex j.
//
// One instance is shared process-wide (GetSharedSPAVector) and counted by reference
// (AddRef, Release); its pointer and every count are guarded by one lock, so instances may be
// taken and released from several threads.
class MOXGeomFeSPAVector {
public:
    // An array that cannot be obtained stays null; the count starts at 0.
    explicit MOXGeomFeSPAVector(int nbVertices = 4);
    virtual ~MOXGeomFeSPAVector();
    MOXGeomFeSPAVector(const MOXGeomFeSPAVector&) = delete;
    MOXGeomFeSPAVector& operator=(const MOXGeomFeSPAVector&) = delete;

    void AddRef();
    // Count − 1; at 0 or less the object is destroyed (it must come from `new`), and the
    // process-wide pointer is cleared when it was the shared instance.
    void Release();
    int GetCount() const;

    int GetNbVertices() const { return _NbVertices; }
    MOXMathVector* GetRelativeVectors() { return _Relative; }
    MOXMathVector* GetDerivativeVectors() { return _Derivative; }

private:
    friend MOXGeomFeSPAVector* AcquireSharedSPAVector();

    MOXMathVector* _Relative;   // _NbVertices entries
    MOXMathVector* _Derivative; // 3·_NbVertices entries
    int _Count = 0;
    int _NbVertices;
};

// The shared instance (four vertices), created with count 0 when there is none; null only when
// memory is lacking.
MOXGeomFeSPAVector* GetSharedSPAVector();
// The shared instance with one more reference, taken atomically: no other thread can destroy it
// between the look-up and the count.
MOXGeomFeSPAVector* AcquireSharedSPAVector();

#endif
