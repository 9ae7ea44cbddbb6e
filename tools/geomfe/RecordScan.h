#ifndef GEOMFE_RECORDSCAN_H
#define GEOMFE_RECORDSCAN_H

#include "Outcome.h"

#include <istream>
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

// Checks every vertex, normal and face record of a mesh file before OpenMesh reads it:
// OpenMesh's readers skip or misread a malformed record without a word, which would shift the
// indices of every later vertex, and trust the counts of a binary file. Refuses, naming file
// and line (or face), a coordinate that is not a finite single-precision number, a record with
// too few values, a face with fewer than three corners, a vertex or normal index out of range,
// a header that OpenMesh would misread, and a binary file that is not exactly as long as its
// header implies.
Outcome ScanRecords(const std::string& path, MeshFormat format, RecordScan& scan);

// The corners of a face, numbered from `base`, must lie in base … base + count − 1 and be all
// different; `where` ("file:line" or "file: face 3") starts the message.
Outcome CheckFaceCorners(const std::string& where, std::vector<long long> corners, long long base,
                         long long count);

// The lines of a text file, each at most kLongestLine characters long, so that a file of one
// endless line cannot fill the memory.
class LineReader {
public:
    static constexpr size_t kLongestLine = 1 << 20;
    enum Result { kLine, kEnd, kTooLong, kUnreadable };

    explicit LineReader(std::istream& in) : _In(in) {}
    // The next line, without its end-of-line character.
    Result Next(std::string& line);
    // "path:12: the line is longer than 1048576 characters" or "cannot read path", for a
    // result other than kLine and kEnd; `line` is the 1-based number of the line.
    static Outcome Failure(Result result, const std::string& path, int line);

private:
    std::istream& _In;
};

} // namespace geomfe

#endif
