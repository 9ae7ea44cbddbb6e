/*
 * Checks an OBJ, OFF or PLY file record by record against what OpenMesh's readers accept, and
 * notes the lines of vertices and faces. ScanRecords opens the file and picks the scanner for its
 * format; text records come as tokens from a RecordReader on top of a LineReader and are checked
 * through Scanner, which words the messages. Binary bodies go to ScanBinaryOff and ScanBinaryPly.
 * One stream is shared throughout, so its position matters wherever one reader hands over to the
 * next. The first failure ends the scan and may leave `scan` partly filled.
 */
#include "RecordScan.h"

#include "BinaryScan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace geomfe {

namespace {

// A record from RecordReader::Next has at least one token, so its users read tokens[0] without a
// test. PlyHeaderReader::Next also returns blank lines, whose token list is empty.
struct Record {
    int line = 0;
    std::vector<std::string> tokens;
};

// Hands out the non-blank lines of a text file as whitespace-separated tokens, with their
// 1-based line numbers; text from the comment character on is dropped. Next() is false at the
// end of the file and on a line that cannot be read, which Ok() then tells.
class RecordReader {
public:
    // `line` is the number of lines already taken from the stream: the body of a PLY file starts
    // with the number of its end_header line, so messages keep counting from the top of the file.
    // A comment character of '\0' means that the format has none.
    RecordReader(std::istream& in, char comment, int line = 0)
        : _Lines(in), _Comment(comment), _Line(line) {}

    // Reads on until a line has at least one token. After a false return `record` may hold the
    // emptied tokens of a blank line, so it must not be used.
    bool Next(Record& record) {
        std::string text;
        for (;;) {
            _Last = _Lines.Next(text);
            if (_Last != LineReader::kLine)
                return false;
            ++_Line;
            if (_Comment != '\0') {
                // The cut falls at the first comment character, even inside a word: "3#4" leaves
                // "3". A line that starts with it becomes blank and is skipped, but still counts
                // as a line.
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
    }

    bool Ok() const { return _Last == LineReader::kLine || _Last == LineReader::kEnd; }
    Outcome Failure(const std::string& path) const {
        return LineReader::Failure(_Last, path, _Line + 1);
    }

private:
    LineReader _Lines;
    char _Comment;
    int _Line;
    LineReader::Result _Last = LineReader::kLine;
};

// A decimal number as the C++ streams read it, the whole token: strtod also takes hexadecimal
// numbers, which OpenMesh's readers would cut after the "0".
bool Decimal(const std::string& token, double& value) {
    if (token.find_first_of("xX") != std::string::npos)
        return false;
    // strtod stops at the first character it cannot use, so "1.5mm" leaves `end` short of the end
    // of the token and is refused. The words "nan" and "inf" do pass here; Numbers() turns them
    // away with isfinite.
    char* end = nullptr;
    value = std::strtod(token.c_str(), &end);
    return !token.empty() && end == token.c_str() + token.size();
}

// The checks and the form of the messages that the formats share. It holds nothing but the path,
// so one object serves a whole scan; PlyHeaderReader keeps a reference to it and must not outlive
// it.
class Scanner {
public:
    explicit Scanner(const std::string& path) : _Path(path) {}

    const std::string& Path() const { return _Path; }

    // Control bytes of a quoted token are shown as '?': a NUL would cut the message short.
    Outcome At(int line, std::string text) const {
        // Bytes above 127 stay as they are, so a token in UTF-8 remains readable.
        std::replace_if(
            text.begin(), text.end(), [](char c) { return c >= 0 && c < ' '; }, '?');
        return Outcome::Failure(kExitMalformed, _Path + ":" + std::to_string(line) + ": " + text);
    }
    Outcome AtEnd(const std::string& text) const {
        return Outcome::Failure(kExitMalformed, _Path + ": " + text);
    }

    // tokens[first … first + count − 1] must be finite numbers within the range of the
    // single-precision coordinates that OpenMesh reads.
    Outcome Numbers(const Record& record, size_t first, size_t count, const char* what) const {
        // Tested before the loop, which indexes the tokens without a check of its own. Tokens
        // beyond the count are not looked at, so a vertex line may carry more, such as a comment
        // at its end in an OFF file.
        if (record.tokens.size() < first + count)
            return At(record.line,
                      std::string(what) + " needs " + std::to_string(count) + " numbers");
        for (size_t i = first; i < first + count; ++i) {
            const std::string& token = record.tokens[i];
            double value = 0.0;
            if (!Decimal(token, value))
                return At(record.line, "'" + token + "' is not a number");
            if (!std::isfinite(value))
                return At(record.line, "'" + token + "' is not a finite number");
            // A double slightly above FLT_MAX may still round down to it in single precision, so
            // strtof has the last word: 3.4028235e38 passes, while 3.5e38 becomes infinite and is
            // refused. The first comparison spares ordinary values the second conversion.
            if (std::fabs(value) > static_cast<double>(FLT_MAX) &&
                std::isinf(std::strtof(token.c_str(), nullptr)))
                return At(record.line, "'" + token +
                                           "' is beyond the range of single-precision numbers "
                                           "(about 3.4e38)");
        }
        return Outcome::Success();
    }

    // An integer token (the whole token); false when it is something else.
    static bool Integer(const std::string& token, long& value) {
        if (token.empty())
            return false;
        char* end = nullptr;
        // strtol sets errno on overflow but does not reset it on success, so an older error would
        // refuse a good number. With errno cleared, 99999999999999999999 is caught by ERANGE
        // although the whole token was read.
        errno = 0;
        value = std::strtol(token.c_str(), &end, 10);
        // A token may hold a NUL byte, where strtol stops but the readers do not.
        return end == token.c_str() + token.size() && errno == 0;
    }

    // The corners tokens[first … first + size − 1] of a face: 0-based vertex indices below
    // count, all different.
    Outcome Corners(const Record& record, size_t first, long size, long count) const {
        // The caller must have checked that the record has first + size tokens; the loop indexes
        // them without a test.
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
    Outcome CheckCorners(int line, const std::vector<long>& corners, long base, long count) const {
        return CheckFaceCorners(_Path + ":" + std::to_string(line),
                                std::vector<long long>(corners.begin(), corners.end()), base,
                                count);
    }

private:
    std::string _Path;
};

// An OBJ face: corners "v", "v/t", "v//n" or "v/t/n", with 1-based or negative (relative)
// indices, resolved to 1-based ones.
struct ObjFace {
    int line;
    // Resolved but not yet checked against the range: ScanObj does that once it knows how many
    // vertices the file has.
    std::vector<long> vertices;
    std::vector<long> normals; // 0 where absent
};

// nbPoints and nbNormals are the counts up to this face line, not those of the whole file, because
// relative indices depend on them. After 8 vertices, -1 becomes -1 + 8 + 1 = 8, and -9 becomes 0,
// which the range check in ScanObj then refuses.
Outcome ScanObjFace(const Record& record, long nbPoints, long nbNormals, const Scanner& scanner,
                    ObjFace& face) {
    if (record.tokens.size() < 4)
        return scanner.At(record.line, "a face needs at least three corners");
    face.line = record.line;
    for (size_t i = 1; i < record.tokens.size(); ++i) {
        const std::string& token = record.tokens[i];
        std::vector<std::string> parts;
        // Splitting at '/' gives "7" one part, "7/2" two, and "7//3" the three parts "7", "" and
        // "3". The normal is therefore found in parts[2], and an empty or absent part means that
        // the corner has none.
        std::istringstream split(token);
        for (std::string part; std::getline(split, part, '/');)
            parts.push_back(part);
        long vertex = 0, normal = 0;
        // A written 0 is refused, as OBJ counts from 1. A corner without a normal keeps the 0 set
        // above, which marks it as absent in ObjFace.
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

// Works in two passes: the records in file order, then the faces against the final counts. Records
// with other keys than v, vn and f, such as vt or usemtl, are passed over.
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
            // Normals are counted for the face indices but get no line, because pointLines has to
            // stay parallel to the vertices.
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
    // An unreadable line ends the loop just as the end of the file does; without this test the
    // part read so far would be taken for the whole mesh.
    if (!reader.Ok())
        return reader.Failure(scanner.Path());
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

// The flags of an OFF keyword as OpenMesh reads them, [ST][C][N]OFF; false for another word.
struct OffKeyword {
    bool texture = false, colour = false, normals = false;
    size_t length = 0; // of the prefix before "OFF"
};

bool ParseOffKeyword(const std::string& line, OffKeyword& keyword) {
    size_t at = 0;
    // Each prefix is looked for where the one before it ended, so only the order ST, C, N is
    // understood: "STCNOFF" moves `at` to 2, 3 and 4, where "OFF" must follow. `at` advances over
    // matched characters only and so stays within the line; compare() would throw beyond its end,
    // while a rest that is too short merely compares unequal.
    keyword.texture = line.compare(at, 2, "ST") == 0;
    at += keyword.texture ? 2 : 0;
    keyword.colour = line.compare(at, 1, "C") == 0;
    at += keyword.colour ? 1 : 0;
    keyword.normals = line.compare(at, 1, "N") == 0;
    at += keyword.normals ? 1 : 0;
    keyword.length = at;
    return line.compare(at, 3, "OFF") == 0;
}

// OpenMesh takes an OFF file as binary when "BINARY" follows the keyword after one character.
bool BinaryOff(const std::string& line, const OffKeyword& keyword) {
    // "OFF BINARY" has 10 characters with BINARY at index 4; "COFF BINARY" has 11 with BINARY at
    // index 5. The length is tested first because compare() throws when its start lies beyond the
    // line.
    return line.size() >= keyword.length + 10 && line.compare(keyword.length + 4, 6, "BINARY") == 0;
}

// OpenMesh's OFF reader takes comments at the end of a record only, and the counts on a line
// of their own.
Outcome ScanTextOff(std::istream& in, const Scanner& scanner, const OffKeyword& keyword,
                    RecordScan& scan) {
    RecordReader reader(in, '\0');
    Record header;
    // ScanOff has already found the keyword at the start of this line and rewound the stream, so a
    // record is sure to come and its first token starts with the keyword.
    reader.Next(header);
    if (header.tokens.size() > 1)
        return scanner.At(header.line, "the counts go on the line after " + header.tokens[0]);
    // The next record; false at the end of the file or on a comment line (refused).
    Outcome refused = Outcome::Success();
    // A false return covers two cases: `refused` holds a failure, or it is still a success and the
    // file has simply ended. The callers test `refused` first and word the second case themselves,
    // since they know which records are missing.
    auto next = [&](Record& record) {
        if (!reader.Next(record)) {
            if (!reader.Ok())
                refused = reader.Failure(scanner.Path());
            return false;
        }
        if (record.tokens[0][0] != '#')
            return true;
        refused = scanner.At(record.line, "OpenMesh's OFF reader takes no comment lines");
        return false;
    };
    Record counts;
    if (!next(counts))
        return refused.Ok() ? scanner.AtEnd("the vertex and face counts are missing") : refused;
    long nbPoints = 0, nbFaces = 0, nbEdges = 0;
    // The INT_MAX limits let both counts fit the int fields of `scan` at the end.
    if (counts.tokens.size() != 3 || !Scanner::Integer(counts.tokens[0], nbPoints) ||
        !Scanner::Integer(counts.tokens[1], nbFaces) ||
        !Scanner::Integer(counts.tokens[2], nbEdges) || nbPoints < 0 || nbFaces < 0 ||
        nbEdges < 0 || nbPoints > INT_MAX || nbFaces > INT_MAX)
        return scanner.At(counts.line, "expected the vertex, face and edge counts");
    Record record;
    // OFF records carry no key, so the counts alone tell them apart: the first nbPoints records
    // are vertices and the next nbFaces are faces.
    for (long i = 0; i < nbPoints; ++i) {
        if (!next(record))
            return !refused.Ok() ? refused
                                 : scanner.AtEnd("the file ends after " + std::to_string(i) +
                                                 " of " + std::to_string(nbPoints) + " vertices");
        Outcome numbers =
            scanner.Numbers(record, 0, keyword.normals ? 6 : 3,
                            keyword.normals ? "a vertex with its normal" : "a vertex");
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
        // The corner count is a token as well: the triangle "3 0 1 2" has size 3 and needs 4
        // tokens. This has to come before Corners(), which indexes the tokens unchecked.
        if (static_cast<long>(record.tokens.size()) < size + 1)
            return scanner.At(record.line,
                              "the face lists fewer than its " + std::to_string(size) + " corners");
        // Without colours the reader goes on with the next value, not the next line.
        if (!keyword.colour && static_cast<long>(record.tokens.size()) > size + 1)
            return scanner.At(record.line,
                              "the face lists more than its " + std::to_string(size) + " corners");
        const Outcome corners = scanner.Corners(record, 1, size, nbPoints);
        if (!corners.Ok())
            return corners;
        scan.faceLines.push_back(record.line);
    }
    scan.nbPoints = static_cast<int>(nbPoints);
    scan.nbFaces = static_cast<int>(nbFaces);
    return Outcome::Success();
}

Outcome ScanOff(std::istream& in, const Scanner& scanner, RecordScan& scan) {
    std::string first;
    LineReader lines(in);
    const LineReader::Result result = lines.Next(first);
    if (result != LineReader::kLine && result != LineReader::kEnd)
        return LineReader::Failure(result, scanner.Path(), 1);
    OffKeyword keyword;
    if (!ParseOffKeyword(first, keyword))
        return scanner.At(1, "an OFF file starts with OFF (or COFF, NOFF, STOFF …)");
    if (BinaryOff(first, keyword)) {
        scan.binary = true;
        // The flags add up: COFF gives 12, STNOFF 20 and STCNOFF 32. LineReader takes nothing
        // beyond the newline, so ScanBinaryOff finds the stream at the first byte after the
        // keyword line.
        const int extra =
            (keyword.normals ? 12 : 0) + (keyword.colour ? 12 : 0) + (keyword.texture ? 8 : 0);
        return ScanBinaryOff(in, scanner.Path(), extra, scan);
    }
    // A file of one line without a newline has left the end-of-file flag set, hence clear(). The
    // text scan starts again from the keyword line, so that its line numbers begin at 1.
    in.clear();
    in.seekg(0);
    return ScanTextOff(in, scanner, keyword, scan);
}

bool IsTypeName(const std::string& word) {
    return PlyTypeSize(word) > 0;
}

bool IsFloatType(const std::string& type) {
    return type == "float" || type == "float32" || type == "double" || type == "float64";
}

// Reads the header line by line, with the byte offsets that OpenMesh's token-wise reading of
// it depends on.
class PlyHeaderReader {
public:
    PlyHeaderReader(std::istream& in, const Scanner& scanner) : _Lines(in), _Scanner(scanner) {}

    // The next line, split; false at the end of the file or on an unreadable line (`failure`).
    bool Next(Record& record, Outcome& failure) {
        std::string text;
        const LineReader::Result result = _Lines.Next(text);
        if (result != LineReader::kLine) {
            failure = result == LineReader::kEnd
                          ? _Scanner.AtEnd("the header has no end_header line")
                          : LineReader::Failure(result, _Scanner.Path(), _Line + 1);
            return false;
        }
        ++_Line;
        _LineStart = _Next;
        // The 1 stands for the newline that LineReader drops; a CR stays in `text` and is counted
        // there. After a first line "ply", the line "format ascii 1.0" starts at 4, and the next
        // one at 4 + 16 + 1 = 21.
        _Next += text.size() + 1;
        std::istringstream words(text);
        record.line = _Line;
        record.tokens.clear();
        for (std::string token; words >> token;)
            record.tokens.push_back(token);
        // OpenMesh skips the rest of a comment line; otherwise it stops after the last token.
        const size_t last = text.find_last_not_of(" \t\r\f\v");
        // For that format line the last token ends at 4 + 15 + 1 = 20, one byte before the newline
        // is over. A blank line changes nothing, so _TokenEnd stays with the record before it.
        if (!record.tokens.empty() && record.tokens[0] == "comment")
            _TokenEnd = _Next;
        else if (last != std::string::npos)
            _TokenEnd = _LineStart + last + 1;
        return true;
    }

    uint64_t TokenEnd() const { return _TokenEnd; }
    uint64_t LineStart() const { return _LineStart; }
    uint64_t Next() const { return _Next; }
    int Line() const { return _Line; }

private:
    LineReader _Lines;
    const Scanner& _Scanner;
    int _Line = 0;
    uint64_t _LineStart = 0, _Next = 0, _TokenEnd = 0;
};

struct PlyHeader {
    std::vector<PlyElement> elements;
    bool binary = false, bigEndian = false;
};

Outcome ScanPlyFormat(PlyHeaderReader& reader, const Scanner& scanner, PlyHeader& header) {
    Record record;
    Outcome failure = Outcome::Success();
    // `failure` is not passed on: a file that ends or cannot be read here gets the same message as
    // one with a wrong first word.
    if (!reader.Next(record, failure) || record.tokens.size() != 1 ||
        (record.tokens[0] != "ply" && record.tokens[0] != "PLY"))
        return scanner.At(1, "a PLY file starts with the word ply on a line of its own");
    double version = 0.0;
    if (!reader.Next(record, failure) || record.tokens.size() != 3 ||
        record.tokens[0] != "format" || !Decimal(record.tokens[2], version))
        return scanner.At(2, "the second line is the format line, e.g. 'format ascii 1.0'");
    const std::string& format = record.tokens[1];
    if (format != "ascii" && format != "binary_little_endian" && format != "binary_big_endian")
        return scanner.At(2, "unknown PLY format '" + format + "'");
    header.binary = format != "ascii";
    header.bigEndian = format == "binary_big_endian";
    return Outcome::Success();
}

// A property line: "property TYPE NAME" or "property list COUNT-TYPE TYPE NAME", with the
// types that OpenMesh reads.
Outcome ScanPlyProperty(const Record& record, const Scanner& scanner, PlyElement& element) {
    const std::vector<std::string>& t = record.tokens;
    const bool list = t.size() > 1 && t[1] == "list";
    if (t.size() != (list ? 5u : 3u))
        return scanner.At(record.line, list ? "a list property needs two types and a name"
                                            : "a property needs a type and a name");
    // In "property list uchar int vertex_indices" the count type is t[2], the value type t[3] and
    // the name t[4]. Type and name are taken from the back, where they sit in both forms, so the
    // same lines also read "property float x".
    PlyProperty property;
    property.line = record.line;
    property.name = t.back();
    property.type = t[t.size() - 2];
    if (list)
        property.countType = t[2];
    // A type word in the place of the name, as in "property uchar int", is refused too.
    if (!IsTypeName(property.type) || IsTypeName(property.name))
        return scanner.At(record.line, "unknown property type '" + property.type + "'");
    if (list && property.countType != "uchar" && property.countType != "uint8" &&
        property.countType != "uint16" && property.countType != "int")
        return scanner.At(record.line, "OpenMesh's PLY reader takes list lengths of type uchar, "
                                       "uint8, uint16 or int, not " +
                                           property.countType);
    // Names are unique within an element, which CheckPlyLayout relies on when it counts the
    // coordinates.
    for (const PlyProperty& other : element.properties)
        if (other.name == property.name)
            return scanner.At(record.line, "the property " + property.name + " is repeated");
    element.properties.push_back(property);
    return Outcome::Success();
}

// OpenMesh's header loop reads tokens until "end_header"; an unknown word is skipped, but a
// word it knows would start a record in the middle of a line.
bool HarmlessInfo(const Record& record) {
    for (const std::string& token : record.tokens)
        if (token == "comment" || token == "element" || token == "property" ||
            token == "end_header")
            return false;
    return true;
}

Outcome ScanPlyLine(const Record& record, const Scanner& scanner, PlyHeader& header) {
    const std::string& key = record.tokens[0];
    if (key == "comment" || (key == "obj_info" && HarmlessInfo(record)))
        return Outcome::Success();
    if (key == "element") {
        PlyElement element;
        element.line = record.line;
        if (record.tokens.size() != 3 || !Scanner::Integer(record.tokens[2], element.count) ||
            element.count < 0 || element.count > INT_MAX)
            return scanner.At(record.line, "an element line needs a name and a count");
        element.name = record.tokens[1];
        // Element names are unique as well, so ElementCount() may stop at the first match.
        for (const PlyElement& other : header.elements)
            if (other.name == element.name)
                return scanner.At(record.line, "the element " + element.name + " is repeated");
        header.elements.push_back(element);
        return Outcome::Success();
    }
    if (key == "property") {
        if (header.elements.empty())
            return scanner.At(record.line, "a property line outside an element");
        // A property belongs to the element line read last, so the order of the header lines
        // carries meaning.
        return ScanPlyProperty(record, scanner, header.elements.back());
    }
    return scanner.At(record.line, "'" + key + "' is not a PLY header keyword");
}

bool IsColour(const std::string& name) {
    return name == "red" || name == "green" || name == "blue" || name == "alpha" ||
           name == "diffuse_red" || name == "diffuse_green" || name == "diffuse_blue";
}

bool IsVertexValue(const std::string& name) {
    return name == "x" || name == "y" || name == "z" || name == "nx" || name == "ny" ||
           name == "nz" || name == "u" || name == "v" || name == "s" || name == "t";
}

// Properties that OpenMesh's PLY reader would misread: it reads coordinates as floating-point
// numbers, colours as integers or floats, and skips the elements and lists it does not know by
// the size of one value; it reads nothing after the faces.
Outcome CheckPlyLayout(const PlyHeader& header, const Scanner& scanner) {
    // Set only after the properties of the face element have been checked, so its own lists are
    // still tested, while those of later elements are let through.
    bool afterFaces = false;
    for (const PlyElement& element : header.elements) {
        if (element.properties.empty())
            return scanner.At(element.line, "the element " + element.name + " has no property");
        int coordinates = 0;
        for (const PlyProperty& property : element.properties) {
            const bool vertex = element.name == "vertex";
            // The length test is needed because find() would also accept "xy" or an empty name as
            // part of "xyz". As names do not repeat within an element, a sum of 3 means that x, y
            // and z are all present.
            coordinates += vertex && property.name.size() == 1 &&
                                   std::string("xyz").find(property.name) != std::string::npos
                               ? 1
                               : 0;
            if (vertex && IsVertexValue(property.name) && !IsFloatType(property.type))
                return scanner.At(property.line,
                                  "OpenMesh reads " + property.name + " as float or double only");
            if ((vertex || element.name == "face") && IsColour(property.name) &&
                (property.type == "double" || property.type == "float64"))
                return scanner.At(property.line, "OpenMesh reads no colour of type double");
            if (IsPlyCornerList(element, property) && !property.IsList())
                return scanner.At(property.line, property.name + " must be a list");
            if (IsPlyCornerList(element, property) && IsFloatType(property.type))
                return scanner.At(property.line, "vertex indices must be integers");
            if (property.IsList() && !afterFaces && !IsPlyCornerList(element, property))
                return scanner.At(property.line,
                                  "OpenMesh's PLY reader takes no list but the face corners");
        }
        if (element.name == "vertex" && coordinates != 3)
            return scanner.At(element.line, "the vertices need the properties x, y and z");
        afterFaces = afterFaces || element.name == "face";
    }
    return Outcome::Success();
}

// The header, up to end_header; a binary header must end as OpenMesh expects, which it finds
// 12 bytes after the end of the last token before end_header (14 with CR LF line ends).
Outcome ScanPlyHeader(std::istream& in, const Scanner& scanner, PlyHeader& header, int& lastLine) {
    PlyHeaderReader reader(in, scanner);
    Outcome outcome = ScanPlyFormat(reader, scanner, header);
    Record record;
    // Runs one record behind the reader: the loop breaks at end_header before updating it, so it
    // marks the end of the last token before that line. This first value, from the format line,
    // serves a header without further records.
    uint64_t tokenEnd = reader.TokenEnd();
    // Next() sets `outcome` whenever it returns false, so the loop ends either at end_header or
    // with a failure.
    while (outcome.Ok() && reader.Next(record, outcome)) {
        if (record.tokens.empty())
            continue;
        if (record.tokens[0] == "end_header" && record.tokens.size() == 1) {
            lastLine = reader.Line();
            break;
        }
        outcome = ScanPlyLine(record, scanner, header);
        tokenEnd = reader.TokenEnd();
    }
    if (!outcome.Ok())
        return outcome;
    outcome = CheckPlyLayout(header, scanner);
    if (!outcome.Ok() || !header.binary)
        return outcome;
    const uint64_t dataStart = reader.Next();
    in.clear();
    in.seekg(static_cast<std::streamoff>(tokenEnd));
    char crlf[2] = {0, 0};
    in.read(crlf, 2);
    // The 12 bytes are a newline, the 10 characters of end_header and another newline; with CR LF
    // both line ends take two bytes, which makes 14. With plain newlines, a blank line before
    // end_header moves the data to tokenEnd + 13, and the file is refused.
    const uint64_t expected = tokenEnd + (crlf[0] == '\r' && crlf[1] == '\n' ? 14 : 12);
    // Returns to the first byte after the header, where ScanBinaryPly has to start. clear() comes
    // first, since reading the two bytes may have failed at the end of the file and a failed
    // stream does not seek.
    in.clear();
    in.seekg(static_cast<std::streamoff>(dataStart));
    if (expected != dataStart || !in)
        return scanner.At(lastLine, "OpenMesh reads a binary PLY file only when end_header "
                                    "follows the last header record on the next line, alone");
    return Outcome::Success();
}

long ElementCount(const std::vector<PlyElement>& elements, const std::string& name) {
    for (const PlyElement& element : elements)
        if (element.name == name)
            return element.count;
    return 0;
}

Outcome ScanPlyRecord(const Record& record, const PlyElement& element, long nbPoints,
                      const Scanner& scanner) {
    // `at` walks the tokens while the loop walks the properties: a single value takes one token, a
    // list takes its length and then that many values. With a corner list followed by red, green
    // and blue, the record "3 0 1 2 255 0 0" moves `at` from 0 to 4, then to 5, 6 and 7.
    size_t at = 0;
    for (const PlyProperty& property : element.properties) {
        if (at >= record.tokens.size())
            return scanner.At(record.line, "the " + element.name + " record has too few values");
        const std::string& token = record.tokens[at];
        if (!property.IsList()) {
            long integer = 0;
            if (element.name == "vertex" && IsVertexValue(property.name)) {
                const Outcome number = scanner.Numbers(record, at, 1, "a coordinate");
                if (!number.Ok())
                    return number;
            } else if (IsColour(property.name) && !IsFloatType(property.type) &&
                       !Scanner::Integer(token, integer)) {
                return scanner.At(record.line, "'" + token + "' is not an integer");
            }
            ++at;
            continue;
        }
        long size = 0;
        // Negative lengths must be refused before the next test: a length of -1 would pass it and
        // then leave `at` where it is. Zero is allowed, except for the face corners below.
        if (!Scanner::Integer(token, size) || size < 0)
            return scanner.At(record.line, "'" + token + "' is not a list length");
        if (record.tokens.size() < at + 1 + size)
            return scanner.At(record.line, "the " + element.name + " record has too few values");
        if (IsPlyCornerList(element, property)) {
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

Outcome ScanTextPly(std::istream& in, const Scanner& scanner, const PlyHeader& header, int lastLine,
                    RecordScan& scan) {
    RecordReader reader(in, '\0', lastLine);
    Record record;
    // The elements are read in header order, one record per non-blank line. Records of other
    // elements than vertex and face are checked too, but leave no line number.
    for (const PlyElement& element : header.elements) {
        for (long i = 0; i < element.count; ++i) {
            if (!reader.Next(record))
                return !reader.Ok() ? reader.Failure(scanner.Path())
                                    : scanner.AtEnd("the file ends after " + std::to_string(i) +
                                                    " of " + std::to_string(element.count) + " " +
                                                    element.name + " records");
            const Outcome checked = ScanPlyRecord(record, element, scan.nbPoints, scanner);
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

Outcome ScanPly(std::istream& in, const Scanner& scanner, RecordScan& scan) {
    PlyHeader header;
    int lastLine = 0;
    const Outcome scanned = ScanPlyHeader(in, scanner, header, lastLine);
    if (!scanned.Ok())
        return scanned;
    scan.binary = header.binary;
    // The counts come from the header and are set before the body is read, because ScanTextPly
    // checks the face corners against scan.nbPoints, also when the faces come before the vertices.
    scan.nbPoints = static_cast<int>(ElementCount(header.elements, "vertex"));
    scan.nbFaces = static_cast<int>(ElementCount(header.elements, "face"));
    if (header.binary)
        return ScanBinaryPly(in, scanner.Path(), header.elements, header.bigEndian, scan);
    return ScanTextPly(in, scanner, header, lastLine, scan);
}

} // namespace

// Gathers a line in chunks of fixed size and tests the limit after each one, so a large file
// without newlines is given up early instead of filling the memory. Lengths come from gcount(),
// not from a terminator, so NUL bytes within a line are kept.
LineReader::Result LineReader::Next(std::string& line) {
    line.clear();
    char chunk[4096];
    for (;;) {
        _In.getline(chunk, sizeof chunk);
        const size_t got = static_cast<size_t>(_In.gcount());
        if (_In.bad())
            return kUnreadable;
        // gcount() includes the newline that getline() took but did not store: "ab" and its
        // newline give 3, of which 2 are kept. A last line without a newline has no such byte and
        // is kept whole.
        if (!_In.fail()) {
            // The end of the line, or of the file after its last line.
            line.append(chunk, _In.eof() ? got : got - 1);
            return line.size() > kLongestLine ? kTooLong : kLine;
        }
        // getline() also fails when it meets the end of the file before any character. An empty
        // `line` then means that there is no more text, while text from earlier chunks is still a
        // last line.
        if (_In.eof())
            return line.empty() ? kEnd : kLine;
        // The chunk is full and the line goes on.
        line.append(chunk, got);
        if (line.size() > kLongestLine)
            return kTooLong;
        // A full chunk sets failbit, and the next getline() would return without reading if it
        // stayed set.
        _In.clear(_In.rdstate() & ~std::ios::failbit);
    }
}

Outcome LineReader::Failure(Result result, const std::string& path, int line) {
    if (result == kTooLong)
        return Outcome::Failure(kExitMalformed, path + ":" + std::to_string(line) +
                                                    ": the line is longer than " +
                                                    std::to_string(kLongestLine) + " characters");
    return Outcome::Failure(kExitUnreadable, "cannot read " + path);
}

Outcome CheckFaceCorners(const std::string& where, std::vector<long long> corners, long long base,
                         long long count) {
    // With count 8, the valid corners are 0 to 7 for base 0 and 1 to 8 for base 1. This runs
    // before the sort, so the message names the first bad corner in file order.
    for (long long corner : corners)
        if (corner < base || corner >= count + base)
            return Outcome::Failure(kExitMalformed, where + ": vertex index " +
                                                        std::to_string(corner) +
                                                        " is out of range (the file has " +
                                                        std::to_string(count) + " vertices)");
    // Sorting puts equal corners side by side, where adjacent_find sees them: 4 7 4 becomes 4 4 7.
    // `corners` is a copy, so the caller's order is untouched. A repeated vertex gets
    // kExitMeshRefused, unlike the kExitMalformed of an index out of range.
    std::sort(corners.begin(), corners.end());
    const auto repeated = std::adjacent_find(corners.begin(), corners.end());
    if (repeated != corners.end())
        return Outcome::Failure(kExitMeshRefused, where + ": the face lists vertex " +
                                                      std::to_string(*repeated) +
                                                      " more than once");
    return Outcome::Success();
}

bool FormatFromPath(const std::string& path, MeshFormat& format) {
    // The last dot must lie in the file name itself: in "run.v2/mesh" a slash follows it, so the
    // path has no extension. `format` is left alone on a false return.
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find_first_of('/', dot) != std::string::npos)
        return false;
    std::string extension = path.substr(dot + 1);
    // tolower() is defined only for EOF and the values of unsigned char, so a negative char from a
    // non-ASCII name has to be converted first. "Cube.OBJ" is thus taken as OBJ.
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
    // Binary mode keeps each CR and leaves line ends untranslated; the byte offsets that
    // PlyHeaderReader counts and ScanPlyHeader seeks to depend on that.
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
