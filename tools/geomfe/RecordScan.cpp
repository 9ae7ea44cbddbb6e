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

    Outcome Index(const Record& record, const std::string& token, long count,
                  const char* what) const {
        long value = 0;
        if (!Integer(token, value))
            return At(record.line, "'" + token + "' is not a " + what + " index");
        if (value < 0 || value >= count)
            return At(record.line, std::string(what) + " index " + token +
                                       " is out of range (the file has " + std::to_string(count) +
                                       " " + what + "s)");
        return Outcome::Success();
    }

private:
    std::string _Path;
};

// An OBJ corner "v", "v/t", "v//n" or "v/t/n", with 1-based or negative (relative) indices.
struct ObjCorner {
    int line;
    long vertex;
    long normal; // 0 when absent
};

Outcome ScanObj(std::istream& in, const Scanner& scanner, RecordScan& scan) {
    RecordReader reader(in, '#');
    std::vector<ObjCorner> corners;
    long nbPoints = 0, nbNormals = 0;
    for (Record record; reader.Next(record);) {
        const std::string& key = record.tokens[0];
        if (key == "v" || key == "vn") {
            const Outcome numbers =
                scanner.Numbers(record, 1, 3, key == "v" ? "a vertex" : "a normal");
            if (!numbers.Ok())
                return numbers;
            if (key == "v") {
                scan.pointLines.push_back(record.line);
                ++nbPoints;
            } else {
                ++nbNormals;
            }
        } else if (key == "f") {
            if (record.tokens.size() < 4)
                return scanner.At(record.line, "a face needs at least three corners");
            for (size_t i = 1; i < record.tokens.size(); ++i) {
                const std::string& token = record.tokens[i];
                std::vector<std::string> parts;
                std::istringstream split(token);
                for (std::string part; std::getline(split, part, '/');)
                    parts.push_back(part);
                ObjCorner corner{record.line, 0, 0};
                if (parts.empty() || !Scanner::Integer(parts[0], corner.vertex) ||
                    corner.vertex == 0)
                    return scanner.At(record.line, "'" + token + "' is not a face corner");
                if (parts.size() > 2 && !parts[2].empty() &&
                    (!Scanner::Integer(parts[2], corner.normal) || corner.normal == 0))
                    return scanner.At(record.line, "'" + token + "' is not a face corner");
                // Negative indices count back from the records read so far.
                if (corner.vertex < 0)
                    corner.vertex += nbPoints + 1;
                if (corner.normal < 0)
                    corner.normal += nbNormals + 1;
                if (corner.vertex < 1)
                    return scanner.At(record.line, "vertex index " + parts[0] + " is out of range");
                corners.push_back(corner);
            }
            scan.faceLines.push_back(record.line);
        }
    }
    for (const ObjCorner& corner : corners) {
        if (corner.vertex > nbPoints)
            return scanner.At(corner.line, "vertex index " + std::to_string(corner.vertex) +
                                               " is out of range (the file has " +
                                               std::to_string(nbPoints) + " vertices)");
        if (corner.normal < 0 || corner.normal > nbNormals)
            return scanner.At(corner.line, "normal index " + std::to_string(corner.normal) +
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

Outcome ScanOff(std::istream& in, const Scanner& scanner, RecordScan& scan) {
    RecordReader reader(in, '#');
    Record header;
    if (!reader.Next(header) || !EndsWith(header.tokens[0], "OFF"))
        return scanner.At(std::max(1, header.line), "an OFF file starts with the word OFF");
    const std::string& keyword = header.tokens[0];
    const bool withNormals = keyword.find('N') != std::string::npos;
    if (header.tokens.size() > 1 && header.tokens[1] == "BINARY") {
        scan.binary = true;
        return Outcome::Success();
    }
    // The counts follow the keyword, on its line or on the next one.
    Record counts = header;
    counts.tokens.erase(counts.tokens.begin());
    if (counts.tokens.empty() && !reader.Next(counts))
        return scanner.AtEnd("the vertex and face counts are missing");
    long nbPoints = 0, nbFaces = 0;
    if (counts.tokens.size() < 2 || !Scanner::Integer(counts.tokens[0], nbPoints) ||
        !Scanner::Integer(counts.tokens[1], nbFaces) || nbPoints < 0 || nbFaces < 0)
        return scanner.At(counts.line, "expected the vertex and face counts");
    Record record;
    for (long i = 0; i < nbPoints; ++i) {
        if (!reader.Next(record))
            return scanner.AtEnd("the file ends after " + std::to_string(i) + " of " +
                                 std::to_string(nbPoints) + " vertices");
        Outcome numbers = scanner.Numbers(record, 0, withNormals ? 6 : 3,
                                          withNormals ? "a vertex with its normal" : "a vertex");
        if (!numbers.Ok())
            return numbers;
        scan.pointLines.push_back(record.line);
    }
    for (long f = 0; f < nbFaces; ++f) {
        if (!reader.Next(record))
            return scanner.AtEnd("the file ends after " + std::to_string(f) + " of " +
                                 std::to_string(nbFaces) + " faces");
        long size = 0;
        if (!Scanner::Integer(record.tokens[0], size) || size < 3)
            return scanner.At(record.line, "a face starts with its corner count, at least 3");
        if (static_cast<long>(record.tokens.size()) < size + 1)
            return scanner.At(record.line,
                              "the face lists fewer than its " + std::to_string(size) + " corners");
        for (long c = 1; c <= size; ++c) {
            const Outcome index = scanner.Index(record, record.tokens[c], nbPoints, "vertex");
            if (!index.Ok())
                return index;
        }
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
            for (long c = 1; c <= size; ++c) {
                const Outcome index =
                    scanner.Index(record, record.tokens[at + c], nbPoints, "vertex");
                if (!index.Ok())
                    return index;
            }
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
