#include "RecordScan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace geomfe {

namespace {

struct Record {
    int line = 0;
    std::vector<std::string> tokens;
};

// Hands out the non-blank lines of a text file as whitespace-separated tokens, with their
// 1-based line numbers; text from the comment character on is dropped.
class RecordReader {
public:
    RecordReader(std::istream& in, char comment) : _In(in), _Comment(comment) {}

    bool Next(Record& record) {
        std::string text;
        while (std::getline(_In, text)) {
            ++_Line;
            if (_Comment != '\0') {
                const size_t cut = text.find(_Comment);
                if (cut != std::string::npos)
                    text.erase(cut);
            }
            std::istringstream words(text);
            record.tokens.clear();
            for (std::string token; words >> token;)
                record.tokens.push_back(token);
            if (!record.tokens.empty()) {
                record.line = _Line;
                return true;
            }
        }
        return false;
    }

    int Line() const { return _Line; }

private:
    std::istream& _In;
    char _Comment;
    int _Line = 0;
};

class Scanner {
public:
    explicit Scanner(const std::string& path) : _Path(path) {}

    Outcome At(int line, const std::string& text) const {
        return Outcome::Failure(kExitMalformed, _Path + ":" + std::to_string(line) + ": " + text);
    }
    Outcome AtEnd(const std::string& text) const {
        return Outcome::Failure(kExitMalformed, _Path + ": " + text);
    }

    // tokens[first … first + count − 1] must be finite numbers.
    Outcome Numbers(const Record& record, size_t first, size_t count, const char* what) const {
        if (record.tokens.size() < first + count)
            return At(record.line,
                      std::string(what) + " needs " + std::to_string(count) + " numbers");
        for (size_t i = first; i < first + count; ++i) {
            const std::string& token = record.tokens[i];
            char* end = nullptr;
            const double value = std::strtod(token.c_str(), &end);
            if (end == token.c_str() || *end != '\0')
                return At(record.line, "'" + token + "' is not a number");
            if (!std::isfinite(value))
                return At(record.line, "'" + token + "' is not a finite number");
        }
        return Outcome::Success();
    }

    // An integer token (the whole token); false when it is something else.
    static bool Integer(const std::string& token, long& value) {
        if (token.empty())
            return false;
        char* end = nullptr;
        errno = 0;
        value = std::strtol(token.c_str(), &end, 10);
        return end != token.c_str() && *end == '\0' && errno == 0;
    }

    // The corners tokens[first … first + size − 1] of a face: 0-based vertex indices below
    // count, all different.
    Outcome Corners(const Record& record, size_t first, long size, long count) const {
        std::vector<long> corners;
        for (size_t i = first; i < first + static_cast<size_t>(size); ++i) {
            long value = 0;
            if (!Integer(record.tokens[i], value))
                return At(record.line, "'" + record.tokens[i] + "' is not a vertex index");
            corners.push_back(value);
        }
        return CheckCorners(record.line, corners, 0, count);
    }

    // Face corners, numbered from `base` as the file numbers them, in range and all different.
    Outcome CheckCorners(int line, std::vector<long> corners, long base, long count) const {
        for (long corner : corners)
            if (corner < base || corner >= count + base)
                return At(line, "vertex index " + std::to_string(corner) +
                                    " is out of range (the file has " + std::to_string(count) +
                                    " vertices)");
        std::sort(corners.begin(), corners.end());
        const auto repeated = std::adjacent_find(corners.begin(), corners.end());
        if (repeated != corners.end())
            return Outcome::Failure(
                kExitMeshRefused, _Path + ":" + std::to_string(line) + ": the face lists vertex " +
                                      std::to_string(*repeated) + " more than once");
        return Outcome::Success();
    }

private:
    std::string _Path;
};

// An OBJ face: corners "v", "v/t", "v//n" or "v/t/n", with 1-based or negative (relative)
// indices, resolved to 1-based ones.
struct ObjFace {
    int line;
    std::vector<long> vertices;
    std::vector<long> normals; // 0 where absent
};

Outcome ScanObjFace(const Record& record, long nbPoints, long nbNormals, const Scanner& scanner,
                    ObjFace& face) {
    if (record.tokens.size() < 4)
        return scanner.At(record.line, "a face needs at least three corners");
    face.line = record.line;
    for (size_t i = 1; i < record.tokens.size(); ++i) {
        const std::string& token = record.tokens[i];
        std::vector<std::string> parts;
        std::istringstream split(token);
        for (std::string part; std::getline(split, part, '/');)
            parts.push_back(part);
        long vertex = 0, normal = 0;
        if (parts.empty() || !Scanner::Integer(parts[0], vertex) || vertex == 0 ||
            (parts.size() > 2 && !parts[2].empty() &&
             (!Scanner::Integer(parts[2], normal) || normal == 0)))
            return scanner.At(record.line, "'" + token + "' is not a face corner");
        // Negative indices count back from the records read so far.
        face.vertices.push_back(vertex < 0 ? vertex + nbPoints + 1 : vertex);
        face.normals.push_back(normal < 0 ? normal + nbNormals + 1 : normal);
    }
    return Outcome::Success();
}

Outcome ScanObj(std::istream& in, const Scanner& scanner, RecordScan& scan) {
    RecordReader reader(in, '#');
    std::vector<ObjFace> faces;
    long nbPoints = 0, nbNormals = 0;
    for (Record record; reader.Next(record);) {
        const std::string& key = record.tokens[0];
        if (key == "v" || key == "vn") {
            const Outcome numbers =
                scanner.Numbers(record, 1, 3, key == "v" ? "a vertex" : "a normal");
            if (!numbers.Ok())
                return numbers;
            if (key == "v")
                scan.pointLines.push_back(record.line);
            ++(key == "v" ? nbPoints : nbNormals);
        } else if (key == "f") {
            faces.emplace_back();
            const Outcome face = ScanObjFace(record, nbPoints, nbNormals, scanner, faces.back());
            if (!face.Ok())
                return face;
            scan.faceLines.push_back(record.line);
        }
    }
    // Faces may refer to vertices listed after them.
    for (const ObjFace& face : faces) {
        const Outcome corners = scanner.CheckCorners(face.line, face.vertices, 1, nbPoints);
        if (!corners.Ok())
            return corners;
        for (long normal : face.normals)
            if (normal < 0 || normal > nbNormals)
                return scanner.At(face.line, "normal index " + std::to_string(normal) +
                                                 " is out of range (the file has " +
                                                 std::to_string(nbNormals) + " normals)");
    }
    scan.nbPoints = static_cast<int>(nbPoints);
    scan.nbFaces = static_cast<int>(scan.faceLines.size());
    return Outcome::Success();
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// OpenMesh's OFF reader takes comments at the end of a record only, and the counts on a line
// of their own.
Outcome ScanOff(std::istream& in, const Scanner& scanner, RecordScan& scan) {
    RecordReader reader(in, '\0');
    Record header;
    if (!reader.Next(header) || !EndsWith(header.tokens[0], "OFF"))
        return scanner.At(std::max(1, header.line), "an OFF file starts with the word OFF");
    const std::string& keyword = header.tokens[0];
    const bool withNormals = keyword.find('N') != std::string::npos;
    if (header.tokens.size() > 1 && header.tokens[1] == "BINARY") {
        scan.binary = true;
        return Outcome::Success();
    }
    if (header.tokens.size() > 1)
        return scanner.At(header.line, "the counts go on the line after " + keyword);
    // The next record; false at the end of the file or on a comment line (refused).
    Outcome refused = Outcome::Success();
    auto next = [&](Record& record) {
        if (!reader.Next(record))
            return false;
        if (record.tokens[0][0] != '#')
            return true;
        refused = scanner.At(record.line, "OpenMesh's OFF reader takes no comment lines");
        return false;
    };
    Record counts;
    if (!next(counts))
        return refused.Ok() ? scanner.AtEnd("the vertex and face counts are missing") : refused;
    long nbPoints = 0, nbFaces = 0;
    if (counts.tokens.size() < 2 || !Scanner::Integer(counts.tokens[0], nbPoints) ||
        !Scanner::Integer(counts.tokens[1], nbFaces) || nbPoints < 0 || nbFaces < 0)
        return scanner.At(counts.line, "expected the vertex and face counts");
    Record record;
    for (long i = 0; i < nbPoints; ++i) {
        if (!next(record))
            return !refused.Ok() ? refused
                                 : scanner.AtEnd("the file ends after " + std::to_string(i) +
                                                 " of " + std::to_string(nbPoints) + " vertices");
        Outcome numbers = scanner.Numbers(record, 0, withNormals ? 6 : 3,
                                          withNormals ? "a vertex with its normal" : "a vertex");
        if (!numbers.Ok())
            return numbers;
        scan.pointLines.push_back(record.line);
    }
    for (long f = 0; f < nbFaces; ++f) {
        if (!next(record))
            return !refused.Ok() ? refused
                                 : scanner.AtEnd("the file ends after " + std::to_string(f) +
                                                 " of " + std::to_string(nbFaces) + " faces");
        long size = 0;
        if (!Scanner::Integer(record.tokens[0], size) || size < 3)
            return scanner.At(record.line, "a face starts with its corner count, at least 3");
        if (static_cast<long>(record.tokens.size()) < size + 1)
            return scanner.At(record.line,
                              "the face lists fewer than its " + std::to_string(size) + " corners");
        const Outcome corners = scanner.Corners(record, 1, size, nbPoints);
        if (!corners.Ok())
            return corners;
        scan.faceLines.push_back(record.line);
    }
    scan.nbPoints = static_cast<int>(nbPoints);
    scan.nbFaces = static_cast<int>(nbFaces);
    return Outcome::Success();
}

struct PlyElement {
    std::string name;
    long count = 0;
    std::vector<std::string> properties; // names; list properties are marked by a leading '*'
};

Outcome ScanPlyHeader(RecordReader& reader, const Scanner& scanner, RecordScan& scan,
                      std::vector<PlyElement>& elements) {
    Record record;
    if (!reader.Next(record) || record.tokens[0] != "ply")
        return scanner.At(std::max(1, record.line), "a PLY file starts with the word ply");
    while (reader.Next(record)) {
        const std::string& key = record.tokens[0];
        if (key == "end_header")
            return Outcome::Success();
        if (key == "format") {
            if (record.tokens.size() < 2)
                return scanner.At(record.line, "the format line names no format");
            scan.binary = record.tokens[1] != "ascii";
        } else if (key == "element") {
            PlyElement element;
            if (record.tokens.size() < 3 || !Scanner::Integer(record.tokens[2], element.count) ||
                element.count < 0)
                return scanner.At(record.line, "an element line needs a name and a count");
            element.name = record.tokens[1];
            elements.push_back(element);
        } else if (key == "property") {
            if (elements.empty() || record.tokens.size() < 3)
                return scanner.At(record.line, "a property line outside an element");
            const bool list = record.tokens[1] == "list";
            if (list && record.tokens.size() < 5)
                return scanner.At(record.line, "a list property needs two types and a name");
            elements.back().properties.push_back((list ? "*" : "") + record.tokens.back());
        }
    }
    return scanner.AtEnd("the header has no end_header line");
}

long ElementCount(const std::vector<PlyElement>& elements, const std::string& name) {
    for (const PlyElement& element : elements)
        if (element.name == name)
            return element.count;
    return 0;
}

Outcome ScanPlyRecord(const Record& record, const PlyElement& element, long nbPoints,
                      const Scanner& scanner) {
    size_t at = 0;
    for (const std::string& property : element.properties) {
        if (at >= record.tokens.size())
            return scanner.At(record.line, "the " + element.name + " record has too few values");
        const std::string& token = record.tokens[at];
        if (property[0] != '*') {
            const bool coordinate = property == "x" || property == "y" || property == "z" ||
                                    property == "nx" || property == "ny" || property == "nz";
            if (element.name == "vertex" && coordinate) {
                const Outcome number = scanner.Numbers(record, at, 1, "a coordinate");
                if (!number.Ok())
                    return number;
            }
            ++at;
            continue;
        }
        long size = 0;
        if (!Scanner::Integer(token, size) || size < 0)
            return scanner.At(record.line, "'" + token + "' is not a list length");
        if (record.tokens.size() < at + 1 + size)
            return scanner.At(record.line, "the " + element.name + " record has too few values");
        const bool corners = property == "*vertex_indices" || property == "*vertex_index";
        if (element.name == "face" && corners) {
            if (size < 3)
                return scanner.At(record.line, "a face needs at least three corners");
            const Outcome corners = scanner.Corners(record, at + 1, size, nbPoints);
            if (!corners.Ok())
                return corners;
        }
        at += 1 + size;
    }
    return Outcome::Success();
}

Outcome ScanPly(std::istream& in, const Scanner& scanner, RecordScan& scan) {
    RecordReader reader(in, '\0');
    std::vector<PlyElement> elements;
    Outcome header = ScanPlyHeader(reader, scanner, scan, elements);
    if (!header.Ok())
        return header;
    const long nbPoints = ElementCount(elements, "vertex");
    scan.nbPoints = static_cast<int>(nbPoints);
    scan.nbFaces = static_cast<int>(ElementCount(elements, "face"));
    if (scan.binary)
        return Outcome::Success();
    Record record;
    for (const PlyElement& element : elements) {
        for (long i = 0; i < element.count; ++i) {
            if (!reader.Next(record))
                return scanner.AtEnd("the file ends after " + std::to_string(i) + " of " +
                                     std::to_string(element.count) + " " + element.name +
                                     " records");
            const Outcome checked = ScanPlyRecord(record, element, nbPoints, scanner);
            if (!checked.Ok())
                return checked;
            if (element.name == "vertex")
                scan.pointLines.push_back(record.line);
            else if (element.name == "face")
                scan.faceLines.push_back(record.line);
        }
    }
    return Outcome::Success();
}

} // namespace

bool FormatFromPath(const std::string& path, MeshFormat& format) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find_first_of('/', dot) != std::string::npos)
        return false;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "obj")
        format = MeshFormat::Obj;
    else if (extension == "off")
        format = MeshFormat::Off;
    else if (extension == "ply")
        format = MeshFormat::Ply;
    else
        return false;
    return true;
}

Outcome ScanRecords(const std::string& path, MeshFormat format, RecordScan& scan) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Outcome::Failure(kExitUnreadable,
                                "cannot open " + path + ": " + std::strerror(errno));
    const Scanner scanner(path);
    switch (format) {
    case MeshFormat::Obj:
        return ScanObj(in, scanner, scan);
    case MeshFormat::Off:
        return ScanOff(in, scanner, scan);
    case MeshFormat::Ply:
        return ScanPly(in, scanner, scan);
    }
    return Outcome::Success();
}

} // namespace geomfe
