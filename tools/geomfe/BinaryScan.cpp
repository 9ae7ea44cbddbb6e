/*
 * Walks the binary records of an OFF or PLY mesh without storing its geometry and turns the first
 * mismatch with the announced counts into a failed Outcome. The scans share one state, the
 * ByteReader's number of bytes left, and compare announced sizes with it before they skip or read.
 * Vertex data is skipped over, while face corners are decoded and handed to CheckFaceCorners. The
 * OFF scan takes its counts from the stream itself; the PLY scan relies on scan.nbPoints being set
 * before the call.
 */
#include "BinaryScan.h"

#include <climits>

namespace geomfe {

namespace {

// Reads the little- or big-endian values of the binary part of a file and counts the bytes
// that remain, so that no count is trusted before the bytes it needs are known to be there.
class ByteReader {
public:
    // Finds the number of remaining bytes by seeking to the end and back, so the stream must be
    // seekable and must already stand at the first binary byte.
    ByteReader(std::istream& in, bool bigEndian) : _In(in), _BigEndian(bigEndian) {
        const std::streamoff start = in.tellg();
        in.seekg(0, std::ios::end);
        const std::streamoff end = in.tellg();
        in.seekg(start);
        // tellg returns -1 on a failed stream; the count is then 0, and every later Integer call
        // is refused.
        _Left = start >= 0 && end >= start ? static_cast<uint64_t>(end - start) : 0;
    }

    uint64_t Left() const { return _Left; }

    bool Skip(uint64_t bytes) {
        // Compared before the subtraction, because the unsigned _Left would wrap around to a huge
        // count.
        if (bytes > _Left)
            return false;
        _Left -= bytes;
        if (bytes > 4096)
            _In.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
        else
            _In.ignore(static_cast<std::streamsize>(bytes));
        return static_cast<bool>(_In);
    }

    // An integer of `size` bytes (1, 2 or 4), sign-extended when `isSigned`.
    bool Integer(int size, bool isSigned, long long& value) {
        unsigned char bytes[4] = {0, 0, 0, 0};
        // PlyTypeSize can return 0 or 8; both are refused here, before the read could overrun the
        // 4-byte buffer. `value` is left unchanged on failure.
        if (size < 1 || size > 4 || static_cast<uint64_t>(size) > _Left ||
            !_In.read(reinterpret_cast<char*>(bytes), size))
            return false;
        _Left -= static_cast<uint64_t>(size);
        uint64_t bits = 0;
        // Puts the least significant byte first whatever the file's order: the bytes 01 02 give
        // 513 when little-endian and 258 when big-endian.
        for (int i = 0; i < size; ++i)
            bits |= static_cast<uint64_t>(bytes[_BigEndian ? size - 1 - i : i]) << (8 * i);
        const uint64_t sign = uint64_t(1) << (8 * size - 1);
        // Two's complement: with the sign bit set, the value is the unsigned one less twice that
        // bit. The single byte 0xFF gives 255 - 2 * 128 = -1.
        value = isSigned && (bits & sign) != 0
                    ? static_cast<long long>(bits) - 2 * static_cast<long long>(sign)
                    : static_cast<long long>(bits);
        return true;
    }

private:
    std::istream& _In;
    bool _BigEndian;
    uint64_t _Left = 0;
};

bool SignedType(const std::string& type) {
    return type == "char" || type == "int8" || type == "short" || type == "int16" ||
           type == "int" || type == "int32";
}

// `done` is the number of complete records before the one that is cut off.
Outcome Ends(const std::string& path, uint64_t done, uint64_t count, const std::string& what) {
    return Outcome::Failure(kExitMalformed, path + ": the file ends after " + std::to_string(done) +
                                                " of " + std::to_string(count) + " " + what);
}

Outcome TooLong(const std::string& path, uint64_t extra) {
    return Outcome::Failure(kExitMalformed, path + ": the file is " + std::to_string(extra) +
                                                " bytes longer than its header implies");
}

std::string FaceWhere(const std::string& path, uint64_t face) {
    return path + ": face " + std::to_string(face);
}

// Reads the `size` corners of face `face` and checks them against the `nbPoints` vertices.
Outcome ReadCorners(ByteReader& bytes, const std::string& path, uint64_t face, long long size,
                    int indexSize, bool isSigned, long long nbPoints) {
    // Comes before the cast to size_t below, so that a negative size cannot become an enormous
    // allocation.
    if (size < 3)
        return Outcome::Failure(kExitMalformed, FaceWhere(path, face) + " has " +
                                                    std::to_string(size) +
                                                    " corners; a face needs at least three");
    // Both callers have compared size * indexSize with Left() beforehand, so for a nonzero
    // indexSize the file's length bounds this allocation.
    std::vector<long long> corners(static_cast<size_t>(size));
    for (long long& corner : corners)
        bytes.Integer(indexSize, isSigned, corner);
    return CheckFaceCorners(FaceWhere(path, face), corners, 0, nbPoints);
}

} // namespace

// PLY writers use both spellings. ScanPlyRecord decodes and checks the lists accepted here and
// skips other lists as plain bytes.
bool IsPlyCornerList(const PlyElement& element, const PlyProperty& property) {
    return element.name == "face" &&
           (property.name == "vertex_indices" || property.name == "vertex_index");
}

int PlyTypeSize(const std::string& type) {
    if (type == "char" || type == "uchar" || type == "int8" || type == "uint8")
        return 1;
    if (type == "short" || type == "ushort" || type == "int16" || type == "uint16")
        return 2;
    if (type == "int" || type == "uint" || type == "int32" || type == "uint32" || type == "float" ||
        type == "float32")
        return 4;
    if (type == "double" || type == "float64")
        return 8;
    return 0;
}

Outcome ScanBinaryOff(std::istream& in, const std::string& path, int extraVertexBytes,
                      RecordScan& scan) {
    ByteReader bytes(in, false);
    long long nbPoints = 0, nbFaces = 0, nbEdges = 0;
    if (!bytes.Integer(4, false, nbPoints) || !bytes.Integer(4, false, nbFaces) ||
        !bytes.Integer(4, false, nbEdges))
        return Outcome::Failure(kExitMalformed,
                                path + ": the file ends inside the vertex, face and edge counts");
    // The counts were read as unsigned 32-bit values but are stored as int in `scan`. The limit
    // also keeps the product of points and vertexBytes below within 64 bits.
    if (nbPoints > INT_MAX || nbFaces > INT_MAX)
        return Outcome::Failure(kExitMalformed, path + ": " + std::to_string(nbPoints) +
                                                    " vertices and " + std::to_string(nbFaces) +
                                                    " faces are more than the tool handles");
    // Three 4-byte floats for the position, then the extras: 12 extra bytes make 24 per vertex,
    // and with 100 bytes left the message below reports 4 complete vertices.
    const uint64_t vertexBytes = 12 + static_cast<uint64_t>(extraVertexBytes);
    const uint64_t points = static_cast<uint64_t>(nbPoints);
    if (points * vertexBytes > bytes.Left())
        return Ends(path, bytes.Left() / vertexBytes, points, "vertices");
    bytes.Skip(points * vertexBytes);
    for (long long f = 0; f < nbFaces; ++f) {
        long long size = 0;
        // `size` is unsigned 32-bit here, so four times its value cannot overflow the 64-bit
        // product.
        if (!bytes.Integer(4, false, size) || static_cast<uint64_t>(size) * 4 > bytes.Left())
            return Ends(path, static_cast<uint64_t>(f), static_cast<uint64_t>(nbFaces), "faces");
        const Outcome corners =
            ReadCorners(bytes, path, static_cast<uint64_t>(f), size, 4, false, nbPoints);
        if (!corners.Ok())
            return corners;
    }
    if (bytes.Left() > 0)
        return TooLong(path, bytes.Left());
    // Written only once the whole file has passed, so a failed scan leaves `scan` as it was.
    scan.nbPoints = static_cast<int>(nbPoints);
    scan.nbFaces = static_cast<int>(nbFaces);
    return Outcome::Success();
}

namespace {

// One record of an element with a list property.
Outcome ScanPlyRecord(ByteReader& bytes, const std::string& path, const PlyElement& element,
                      uint64_t index, long long nbPoints) {
    // Prepared once because the record can be cut off at several places; `index` is also the
    // number of complete records before this one.
    const Outcome ends =
        Ends(path, index, static_cast<uint64_t>(element.count), element.name + " records");
    for (const PlyProperty& property : element.properties) {
        if (!property.IsList()) {
            if (!bytes.Skip(static_cast<uint64_t>(PlyTypeSize(property.type))))
                return ends;
            continue;
        }
        long long length = 0;
        // The count is read with the sign of its declared type, so a `char` count of 0xFF arrives
        // as -1 and is refused below instead of being taken as 255.
        if (!bytes.Integer(PlyTypeSize(property.countType), SignedType(property.countType), length))
            return ends;
        // Has to precede the casts to uint64_t, which would turn a negative length into a huge
        // one.
        if (length < 0)
            return Outcome::Failure(kExitMalformed, path + ": " + element.name + " record " +
                                                        std::to_string(index) + ": the list " +
                                                        property.name + " has length " +
                                                        std::to_string(length));
        const uint64_t size = static_cast<uint64_t>(PlyTypeSize(property.type));
        // A length has at most 32 bits and a value at most 8 bytes, so this product fits in 64
        // bits.
        if (static_cast<uint64_t>(length) * size > bytes.Left())
            return ends;
        const Outcome read =
            IsPlyCornerList(element, property)
                ? ReadCorners(bytes, path, index, length, static_cast<int>(size),
                              SignedType(property.type), nbPoints)
                : (bytes.Skip(static_cast<uint64_t>(length) * size) ? Outcome::Success() : ends);
        if (!read.Ok())
            return read;
    }
    return Outcome::Success();
}

Outcome ScanPlyElement(ByteReader& bytes, const std::string& path, const PlyElement& element,
                       long long nbPoints) {
    // Holds the size of a whole record only when no property is a list, and is used only in that
    // case.
    uint64_t recordBytes = 0;
    bool lists = false;
    for (const PlyProperty& property : element.properties) {
        recordBytes += static_cast<uint64_t>(PlyTypeSize(property.type));
        lists = lists || property.IsList();
    }
    const uint64_t count = static_cast<uint64_t>(element.count);
    if (!lists) {
        // If recordBytes is 0 the product is 0 and the condition is false, so the division below
        // never has a zero divisor.
        if (recordBytes * count > bytes.Left())
            return Ends(path, bytes.Left() / recordBytes, count, element.name + " records");
        bytes.Skip(recordBytes * count);
        return Outcome::Success();
    }
    // Lists make the record length vary, so the next record can be found only by walking through
    // this one.
    for (uint64_t i = 0; i < count; ++i) {
        const Outcome record = ScanPlyRecord(bytes, path, element, i, nbPoints);
        if (!record.Ok())
            return record;
    }
    return Outcome::Success();
}

} // namespace

Outcome ScanBinaryPly(std::istream& in, const std::string& path,
                      const std::vector<PlyElement>& elements, bool bigEndian, RecordScan& scan) {
    ByteReader bytes(in, bigEndian);
    for (const PlyElement& element : elements) {
        // Corners are checked against the count in `scan`, not against vertices already passed, so
        // the face element may precede the vertex element.
        const Outcome scanned = ScanPlyElement(bytes, path, element, scan.nbPoints);
        if (!scanned.Ok())
            return scanned;
    }
    // Bytes left after the last announced element mean that header and data disagree, even if
    // every record was well formed.
    if (bytes.Left() > 0)
        return TooLong(path, bytes.Left());
    return Outcome::Success();
}

} // namespace geomfe
