#ifndef GEOMFE_BINARYSCAN_H
#define GEOMFE_BINARYSCAN_H

#include "Outcome.h"
#include "RecordScan.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace geomfe {

// A PLY property: a scalar (`countType` empty) or a list of `type` values whose length is
// stored as a `countType`.
struct PlyProperty {
    std::string name;
    std::string type;
    std::string countType;
    int line = 0;

    bool IsList() const { return !countType.empty(); }
};

struct PlyElement {
    std::string name;
    long count = 0;
    int line = 0;
    std::vector<PlyProperty> properties;
};

// The list of the corners of a face.
bool IsPlyCornerList(const PlyElement& element, const PlyProperty& property);

// Bytes of a PLY scalar type (char … double), 0 for a name that is not one.
int PlyTypeSize(const std::string& type);

// The binary part of a mesh file, from the stream's position to the end of the file, must hold
// exactly the records the header announces: every count and list length is checked against
// the bytes that remain before anything is allocated for it, a truncated file or one longer
// than its header implies is refused, and every face has at least three corners, all
// different, that are indices of vertices of the file. Fills the counts of `scan`.

// Binary OFF as OpenMesh reads it: three little-endian 32-bit counts, then per vertex three
// floats followed by `extraVertexBytes` (normal, colour, texture coordinates), then per face a
// 32-bit corner count and the corners.
Outcome ScanBinaryOff(std::istream& in, const std::string& path, int extraVertexBytes,
                      RecordScan& scan);

// Binary PLY, elements in header order.
Outcome ScanBinaryPly(std::istream& in, const std::string& path,
                      const std::vector<PlyElement>& elements, bool bigEndian, RecordScan& scan);

} // namespace geomfe

#endif
