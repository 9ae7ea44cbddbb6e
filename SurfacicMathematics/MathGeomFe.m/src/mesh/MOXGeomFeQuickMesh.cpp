/*
 * Holds a triangle mesh as four owned arrays, with three values per vertex or triangle, and copies
 * them deeply. Array allocation does not throw: after construction from counts, HasAllArrays tells
 * whether memory was lacking, while a copy that runs short drops everything and becomes an empty
 * mesh. Assignment frees before it copies, because CopyFrom overwrites the pointers.
 */
#include "MOXGeomFeQuickMesh.h"

#include <cstddef>
#include <new>

namespace {

// `count` zero-filled values, or null when memory is lacking.
template <class T> T* NewZeros(int count) {
    // Three values per item, so 4 vertices give 12 floats; the product is taken in size_t so that
    // it does not overflow int.
    return new (std::nothrow) T[3 * static_cast<std::size_t>(count)]();
}

// A copy of `count` triples of `source` (null when `source` is null or memory is lacking).
template <class T> T* CopyOf(const T* source, int count, bool& failed) {
    if (source == nullptr)
        return nullptr;
    const std::size_t size = 3 * static_cast<std::size_t>(count);
    T* copy = new (std::nothrow) T[size];
    if (copy == nullptr) {
        // The flag is raised here but not reset, so one flag can serve several copies in a row; a
        // null source leaves it alone.
        failed = true;
        return nullptr;
    }
    for (std::size_t i = 0; i < size; ++i)
        copy[i] = source[i];
    return copy;
}

} // namespace

MOXGeomFeQuickMesh::MOXGeomFeQuickMesh(int nbVertices, int nbTriangles)
    : _NbVertices(nbVertices), _NbTriangles(nbTriangles) {
    if (nbVertices <= 0 || nbTriangles <= 0)
        return;
    _Points = NewZeros<float>(nbVertices);
    _Normals = NewZeros<float>(nbVertices);
    _Triangles = NewZeros<int>(nbTriangles);
    _TargetNormals = NewZeros<float>(nbVertices);
}

MOXGeomFeQuickMesh::MOXGeomFeQuickMesh(const MOXGeomFeQuickMesh& other) {
    CopyFrom(other);
}

MOXGeomFeQuickMesh& MOXGeomFeQuickMesh::operator=(const MOXGeomFeQuickMesh& other) {
    // Without this test a self-assignment would free the very arrays it is about to copy.
    if (this != &other) {
        FreeArrays();
        CopyFrom(other);
    }
    return *this;
}

MOXGeomFeQuickMesh::~MOXGeomFeQuickMesh() {
    FreeArrays();
}

int MOXGeomFeQuickMesh::HasAllArrays() const {
    // A mesh without vertices or triangles needs no arrays and counts as complete.
    if (_NbVertices <= 0 || _NbTriangles <= 0)
        return 1;
    return _Points != nullptr && _Normals != nullptr && _Triangles != nullptr &&
                   _TargetNormals != nullptr
               ? 1
               : 0;
}

void MOXGeomFeQuickMesh::FreeArrays() {
    delete[] _Points;
    delete[] _Normals;
    delete[] _Triangles;
    delete[] _TargetNormals;
    _Points = nullptr;
    _Normals = nullptr;
    _Triangles = nullptr;
    _TargetNormals = nullptr;
    _NbVertices = 0;
    _NbTriangles = 0;
}

void MOXGeomFeQuickMesh::CopyFrom(const MOXGeomFeQuickMesh& other) {
    bool failed = false;
    _NbVertices = other._NbVertices;
    _NbTriangles = other._NbTriangles;
    _Points = CopyOf(other._Points, other._NbVertices, failed);
    _Normals = CopyOf(other._Normals, other._NbVertices, failed);
    _Triangles = CopyOf(other._Triangles, other._NbTriangles, failed);
    _TargetNormals = CopyOf(other._TargetNormals, other._NbVertices, failed);
    // One failed array discards the others too, so no half-copied mesh remains.
    if (failed)
        FreeArrays();
}
