#ifndef GEOMFE_RECORDSCAN_H
#define GEOMFE_RECORDSCAN_H

#include "Outcome.h"

#include <string>
#include <vector>

namespace geomfe {

enum class MeshFormat { Obj, Off, Ply };

// The format named by the file's extension (case-insensitive .obj, .off or .ply).
bool FormatFromPath(const std::string& path, MeshFormat& format);

// What the scan of a mesh file found: the record counts and the line of each record of a text
// file (a binary file gives its counts only, -1 when unknown).
struct RecordScan {
    bool binary = false;
    int nbPoints = -1;
    int nbFaces = -1;
    std::vector<int> pointLines;
    std::vector<int> faceLines;
};

// Checks every vertex, normal and face record of a text mesh file before OpenMesh reads it:
// OpenMesh's readers skip or misread a malformed record without a word, which would shift the
// indices of every later vertex. Refuses, naming file and line, a coordinate that is not a
// finite number, a record with too few values, a face with fewer than three corners and a
// vertex or normal index out of range.
Outcome ScanRecords(const std::string& path, MeshFormat format, RecordScan& scan);

} // namespace geomfe

#endif
