// The geomfe tool against hostile files: binary counts and list lengths far beyond the file,
// truncations, headers that OpenMesh would misread, special files and links as inputs and
// outputs, outputs that name the input, full disks and file-size limits. Every case must end
// with its documented exit code and message, in bounded time and memory, and leave earlier
// outputs as they were.

#include "OutputFile.h"
#include "ToolRun.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace geomfe_test;

// Bytes of a binary file in the making.
struct Bytes {
    std::string data;
    bool bigEndian = false;

    // The type of the argument fixes how many bytes are written, which is why callers cast
    // explicitly. The bytes are taken in host order and reversed for big-endian files, so the host
    // is assumed little-endian: uint16_t(3) gives 03 00, or 00 03 once reversed.
    template <typename T> Bytes& Put(T value) {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        if (bigEndian)
            std::reverse(bytes, bytes + sizeof(T));
        data.append(bytes, sizeof(T));
        return *this;
    }
    // Text is appended as it stands; the byte order concerns numbers only.
    Bytes& Text(const std::string& text) {
        data += text;
        return *this;
    }
};

typedef std::vector<std::vector<uint32_t>> Faces;
// Two triangles with the same orientation that share the edge 1–2. All four vertices lie on the
// border, so the square suits reading tests but leaves nothing free to move.
const Faces kSquare = {{0, 1, 2}, {1, 3, 2}};

// A unit square of four vertices in binary OFF; the counts may lie.
std::string BinaryOff(uint32_t nbPoints, uint32_t nbFaces, const Faces& faces = kSquare,
                      const std::string& tail = "") {
    Bytes b;
    b.Text("OFF BINARY\n").Put(nbPoints).Put(nbFaces).Put(uint32_t(0));
    // Four vertices are written whatever nbPoints claims. Integer division and remainder give the
    // corners (0,0), (1,0), (0,1) and (1,1), at 12 bytes each.
    for (int i = 0; i < 4; ++i)
        b.Put(float(i % 2)).Put(float(i / 2)).Put(0.0f);
    for (const std::vector<uint32_t>& face : faces) {
        b.Put(uint32_t(face.size()));
        for (uint32_t corner : face)
            b.Put(corner);
    }
    return b.data + tail;
}

// Marks "use the real face size". It has to be a value no case passes as a length; −1 or another
// small negative number would be a poor choice, since negative lengths are themselves tested.
const long kOwnLength = LONG_MIN;

// The same square in binary PLY, face lengths stored as `countType` (uchar or int); the first
// face may claim `firstLength` corners.
std::string BinaryPly(long nbPoints, long nbFaces, const Faces& faces = kSquare,
                      const std::string& countType = "uchar", const std::string& beforeEnd = "",
                      bool bigEndian = false, long firstLength = kOwnLength) {
    Bytes b;
    b.bigEndian = bigEndian;
    // Without `beforeEnd` the header has nine lines, end_header being the ninth; text inserted
    // there moves it down, which matters to the line numbers expected in messages.
    b.Text("ply\nformat binary_" + std::string(bigEndian ? "big" : "little") +
           "_endian 1.0\nelement vertex " + std::to_string(nbPoints) +
           "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
           std::to_string(nbFaces) + "\nproperty list " + countType + " uint vertex_indices\n" +
           beforeEnd + "end_header\n");
    for (int i = 0; i < 4; ++i)
        b.Put(float(i % 2)).Put(float(i / 2)).Put(0.0f);
    for (const std::vector<uint32_t>& face : faces) {
        // The first face is recognised by its address, which works because the loop takes
        // references; a comparison by value would also match a later face with equal corners. Only
        // the stored length changes: the real corners still follow, so the claim and the content
        // disagree.
        const long length = &face == &faces[0] && firstLength != kOwnLength
                                ? firstLength
                                : static_cast<long>(face.size());
        // The width written must match the type named in the header. Any `countType` other than
        // "int" is stored in one byte, so a new list type needs its own branch here.
        if (countType == "int")
            b.Put(int32_t(length));
        else
            b.Put(uint8_t(length));
        for (uint32_t corner : face)
            b.Put(corner);
    }
    return b.data;
}

// OBJ counts vertices from 1 and OFF from 0, hence the different indices for the same two faces.
const char kSquareObj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n";
const char kSquareOff[] = "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 1 3 2\n";
// The header is cut after the vertex element so that a test can supply the vertex properties in
// between, then append kPlyRest.
const char kPlyHeader[] = "ply\nformat ascii 1.0\nelement vertex 4\n";
const char kPlyRest[] = "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
                        "0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 1 3 2\n";

// Changes the first occurrence only. The pattern must be present: otherwise find returns npos and
// replace throws std::out_of_range, so a pattern that no longer matches fails the test rather than
// leaving the file unaltered.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The message omits the file name, which ExpectRefused puts in front of it; it therefore starts
// with the colon, or with a colon and the line number.
struct FileCase {
    std::string name;
    std::string bytes;
    int exitCode;
    std::string message;
};

// Runs `check` on each file under a CPU-time limit and, but for the sanitizer builds (whose
// shadow memory needs a large address space), a 1 GB address-space limit.
class GeomfeHostile : public GeomfeTool {
protected:
    // GCC announces the address sanitizer by a macro, Clang through __has_feature. The latter is
    // tested in a nested #if because a compiler without it could not parse the call, even behind a
    // defined() in the same condition. ulimit -t counts CPU seconds and ulimit -v kilobytes, so
    // 1000000 is about 1 GB: reserving 12 bytes for each of a billion claimed vertices would
    // exceed it.
    std::string Limits() const {
#if defined(__SANITIZE_ADDRESS__)
        return "ulimit -t 20";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        return "ulimit -t 20";
#else
        return "ulimit -t 20 && ulimit -v 1000000";
#endif
#else
        return "ulimit -t 20 && ulimit -v 1000000";
#endif
    }

    void ExpectRefused(const std::vector<FileCase>& cases) {
        for (const FileCase& c : cases) {
            SCOPED_TRACE(c.name);
            Write(c.name, c.bytes);
            // The limits apply to the tool's run, not to the test process. The message is sought
            // as a substring, so a case may give just the start of a long one.
            const ToolRun run = Geomfe("check -q " + c.name, Limits());
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
            EXPECT_NE(run.err.find(c.name + c.message), std::string::npos) << run.err;
        }
    }
};

TEST_F(GeomfeHostile, BinaryCountsAreCheckedAgainstTheFileSize) {
    const int malformed = geomfe::kExitMalformed;
    // The record counts in the messages follow from the bytes present. After its counts the OFF
    // file holds 48 bytes of vertices and 32 of faces, and 80 / 12 leaves room for 6 whole
    // vertices; the PLY body has 48 + 26 = 74 bytes, again 6. 3000000000 fits the unsigned field
    // but not a 32-bit int, and 4000000000 read as signed would turn into −294967296, so these
    // cases also pin down that values are reported unsigned.
    ExpectRefused({
        {"vertices.off", BinaryOff(1000000000, 2), malformed,
         ": the file ends after 6 of 1000000000 vertices"},
        {"faces.off", BinaryOff(4, 1000000000), malformed,
         ": the file ends after 2 of 1000000000 faces"},
        {"corner_list.off", BinaryOff(4, 2, {{0, 1, 2}}, Bytes().Put(uint32_t(1000000000)).data),
         malformed, ": the file ends after 1 of 2 faces"},
        {"beyond_int.off", BinaryOff(3000000000u, 2), malformed,
         ": 3000000000 vertices and 2 faces are more than the tool handles"},
        {"index.off", BinaryOff(4, 2, {{0, 1, 4000000000u}, {1, 3, 2}}), malformed,
         ": face 0: vertex index 4000000000 is out of range (the file has 4 vertices)"},
        {"trailing.off", BinaryOff(4, 2, kSquare, "xyz"), malformed,
         ": the file is 3 bytes longer than its header implies"},
        {"two_corners.off", BinaryOff(4, 2, {{0, 1}, {1, 3, 2}}), malformed,
         ": face 0 has 2 corners; a face needs at least three"},
        {"vertices.ply", BinaryPly(1000000000, 2), malformed,
         ": the file ends after 6 of 1000000000 vertex records"},
        {"faces.ply", BinaryPly(4, 1000000000), malformed,
         ": the file ends after 2 of 1000000000 face records"},
        {"negative_list.ply", BinaryPly(4, 2, kSquare, "int", "", false, -5), malformed,
         ": face record 0: the list vertex_indices has length -5"},
        {"long_list.ply", BinaryPly(4, 2, kSquare, "int", "", false, 1000000000), malformed,
         ": the file ends after 0 of 2 face records"},
        {"repeated.ply", BinaryPly(4, 2, {{0, 1, 1}, {1, 3, 2}}), geomfe::kExitMeshRefused,
         ": face 0: the face lists vertex 1 more than once"},
        {"index_big_endian.ply",
         BinaryPly(4, 2, {{0, 1, 4000000000u}, {1, 3, 2}}, "uchar", "", true), malformed,
         ": face 0: vertex index 4000000000 is out of range"},
        {"comment_last.ply", BinaryPly(4, 2, kSquare, "uchar", "comment x\n"), malformed,
         ":10: OpenMesh reads a binary PLY file only when end_header follows"},
    });
}

// Headers and records that OpenMesh would misread without a word, or read past the range of
// its single-precision coordinates.
TEST_F(GeomfeHostile, HeadersAndValuesOpenMeshWouldMisreadAreRefused) {
    const int malformed = geomfe::kExitMalformed;
    const std::string ply = std::string(kPlyHeader) +
                            "property float x\nproperty float y\n"
                            "property float z\n" +
                            kPlyRest;
    // The replacement with NUL bytes is built with an explicit length, as a plain C string would
    // end at the first of them. Its expected message is split between two question marks because,
    // joined, they would form a trigraph with the apostrophe after them. The exponents 39 and 300
    // both fit a double, so the range test has to be against single precision, whose largest value
    // is about 3.4e38.
    ExpectRefused({
        {"vertex_list.ply",
         Replace(ply, "property float z\n", "property float z\nproperty list uchar int w\n"),
         malformed, ":7: OpenMesh's PLY reader takes no list but the face corners"},
        {"empty_element.ply", Replace(ply, "element face", "element edge 0\nelement face"),
         malformed, ":7: the element edge has no property"},
        {"unknown_type.ply", Replace(ply, "float x", "float128 x"), malformed,
         ":4: unknown property type 'float128'"},
        {"integer_x.ply", Replace(ply, "float x", "int x"), malformed,
         ":4: OpenMesh reads x as float or double only"},
        {"late_format.ply", Replace(ply, "format", "comment first\nformat"), malformed,
         ":2: the second line is the format line"},
        {"range.ply", Replace(ply, "1 1 0\n", "1 1e39 0\n"), malformed,
         ":13: '1e39' is beyond the range of single-precision numbers"},
        {"two_counts.off", Replace(kSquareOff, "4 2 0", "4 2"), malformed,
         ":2: expected the vertex, face and edge counts"},
        {"extra_corner.off", Replace(kSquareOff, "3 0 1 2\n", "3 0 1 2 3\n"), malformed,
         ":7: the face lists more than its 3 corners"},
        {"range.off", Replace(kSquareOff, "1 1 0", "1 -1e39 0"), malformed,
         ":6: '-1e39' is beyond the range of single-precision numbers"},
        {"index.off", Replace(kSquareOff, "3 1 3 2", "3 1 3 4000000000"), malformed,
         ":8: vertex index 4000000000 is out of range (the file has 4 vertices)"},
        {"nul.off", Replace(kSquareOff, "3 1 3 2", std::string("3 1\0\0 3 2", 10)), malformed,
         ":8: '1?"
         "?' is not a vertex index"},
        {"hexadecimal.obj", Replace(kSquareObj, "v 1 1 0", "v 0x10 1 0"), malformed,
         ":4: '0x10' is not a number"},
        {"range.obj", Replace(kSquareObj, "v 1 1 0", "v 1 1 1e300"), malformed,
         ":4: '1e300' is beyond the range of single-precision numbers"},
        {"long_line.obj", std::string(2000000, ' ') + kSquareObj, malformed,
         ":1: the line is longer than 1048576 characters"},
    });
}

// Every cut of a binary file is refused as malformed: none is read short or past its end.
TEST_F(GeomfeHostile, EveryTruncationOfABinaryFileIsRefused) {
    // The third file differs in both byte order and length type, so the cuts also fall inside
    // 4-byte list lengths.
    const std::string files[] = {BinaryOff(4, 2), BinaryPly(4, 2),
                                 BinaryPly(4, 2, kSquare, "int", "", true)};
    const std::string names[] = {"cut.off", "cut.ply", "cut_big_endian.ply"};
    for (int f = 0; f < 3; ++f) {
        // Sizes run from the empty file to one byte short of the whole, through the header as well
        // as the records. The reader is called directly, which avoids starting the tool for each
        // cut.
        for (size_t size = 0; size < files[f].size(); ++size) {
            SCOPED_TRACE(names[f] + " cut to " + std::to_string(size) + " bytes");
            Write(names[f], files[f].substr(0, size));
            SurfaceMesh mesh;
            const geomfe::Outcome read = geomfe::ReadMeshFile(File(names[f]).string(), mesh);
            EXPECT_EQ(read.exitCode, geomfe::kExitMalformed) << read.message;
        }
        Write(names[f], files[f]);
        // The uncut file must be accepted; otherwise the refusals above could have a cause
        // unrelated to the cut.
        EXPECT_EQ(Read(File(names[f]).string()).faces.size(), 2u);
    }
    // A face record takes 1 + 12 = 13 bytes. Removing 3 leaves 10 of the second one, hence "1 of
    // 2" in the message below, this time through the tool itself.
    Write("cut.ply", BinaryPly(4, 2).substr(0, BinaryPly(4, 2).size() - 3));
    const ToolRun run = Geomfe("deform cut.ply -o out.obj");
    EXPECT_EQ(run.exitCode, geomfe::kExitMalformed) << run.err;
    EXPECT_NE(run.err.find("cut.ply: the file ends after 1 of 2 face records"), std::string::npos)
        << run.err;
}

// The binary layouts that OpenMesh reads come back as written: OFF vertices with normals,
// colours and texture coordinates, big-endian PLY with double coordinates and an element
// after the faces.
TEST_F(GeomfeHostile, BinaryLayoutsReadAsWritten) {
    Bytes off;
    // Each vertex record below follows a fixed order: position, normal, three integer colour
    // components, two texture coordinates. That is 11 values of 4 bytes, 44 in all; a reader that
    // misjudged one field would shift every later vertex.
    off.Text("STCNOFF BINARY\n").Put(uint32_t(4)).Put(uint32_t(2)).Put(uint32_t(0));
    for (int i = 0; i < 4; ++i)
        off.Put(float(i % 2))
            .Put(float(i / 2))
            .Put(0.5f)
            .Put(0.0f)
            .Put(0.0f)
            .Put(1.0f)
            .Put(int32_t(1))
            .Put(int32_t(2))
            .Put(int32_t(3))
            .Put(0.25f)
            .Put(0.75f);
    for (const std::vector<uint32_t>& face : kSquare)
        off.Put(uint32_t(3)).Put(face[0]).Put(face[1]).Put(face[2]);
    Write("layout.off", off.data);
    Bytes ply;
    ply.bigEndian = true;
    // The header mixes what the mesh needs with data to be stepped over: a colour byte per vertex,
    // a float after each corner list and a whole edge element. Vertex records take 3 × 8 + 1 = 25
    // bytes and face records 2 + 12 + 4 = 18, so the reader has to use the declared widths to stay
    // aligned.
    ply.Text("ply\nformat binary_big_endian 1.0\ncomment doubles\nelement vertex 4\n"
             "property double x\nproperty double y\nproperty double z\nproperty uchar red\n"
             "element face 2\nproperty list uint16 uint vertex_indices\nproperty float q\n"
             "element edge 1\nproperty list uchar int ends\nend_header\n");
    for (int i = 0; i < 4; ++i)
        ply.Put(double(i % 2)).Put(double(i / 2)).Put(0.5).Put(uint8_t(7));
    for (const std::vector<uint32_t>& face : kSquare)
        ply.Put(uint16_t(3)).Put(face[0]).Put(face[1]).Put(face[2]).Put(1.5f);
    // The single edge record, a one-byte length and two indices, must be accounted for too, not
    // taken for surplus bytes at the end.
    ply.Put(uint8_t(2)).Put(int32_t(0)).Put(int32_t(1));
    Write("layout.ply", ply.data);
    for (const char* name : {"layout.off", "layout.ply"}) {
        SCOPED_TRACE(name);
        const SurfaceMesh mesh = Read(File(name).string());
        ASSERT_EQ(mesh.NbPoints(), 4);
        // Exact comparison is justified: 0, 0.5 and 1 are represented exactly in single and double
        // precision alike.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(mesh.points[static_cast<size_t>(i)], geomfe::Vec3(i % 2, i / 2, 0.5));
        EXPECT_EQ(mesh.faces, (std::vector<std::vector<int>>{{0, 1, 2}, {1, 3, 2}}));
        // Only the OFF file carries normals, so a reader that invented them for PLY, or lost those
        // of OFF, fails here.
        EXPECT_EQ(mesh.HasNormals(), std::string(name) == "layout.off");
    }
}

TEST_F(GeomfeHostile, SpecialFilesAsInputsAreRefused) {
    fs::create_directory(File("folder.obj"));
    // /dev/zero never ends and a FIFO without a writer blocks a plain open, so these have to be
    // refused by file type before any reading. The link shows that the type examined is that of
    // its target.
    fs::create_symlink("/dev/zero", File("zero.off"));
    ASSERT_EQ(mkfifo(File("fifo.ply").c_str(), 0600), 0);
    Write("long_line.txt", std::string(2000000, '1'));
    // The leading space lets the name be appended directly to the command in the table below.
    const std::string mesh = " " + Data("quads_normals.obj");
    const struct {
        std::string arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {"deform folder.obj", geomfe::kExitUnreadable,
         "cannot open folder.obj: not a regular file"},
        {"deform zero.off", geomfe::kExitUnreadable, "cannot open zero.off: not a regular file"},
        {"deform fifo.ply", geomfe::kExitUnreadable, "cannot open fifo.ply: not a regular file"},
        {"deform" + mesh + " --fixed /dev/zero", geomfe::kExitUnreadable,
         "cannot open /dev/zero: not a regular file"},
        {"deform" + mesh + " --fixed .", geomfe::kExitUnreadable,
         "cannot open .: not a regular file"},
        {"deform" + mesh + " --fixed fifo.ply", geomfe::kExitUnreadable, "not a regular file"},
        {"deform" + mesh + " --fixed long_line.txt", geomfe::kExitMalformed,
         "long_line.txt:1: the line is longer than 1048576 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The output is the same name in each case, so its absence afterwards shows that no case
        // wrote it, including those where the mesh was valid and just the fixed list was refused.
        const ToolRun run = Geomfe(c.arguments + " -o out.obj", Limits());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(File("out.obj")));
    }
}

// Devices and FIFOs are written directly (or refused at once), links are written through.
TEST_F(GeomfeHostile, SpecialFilesAndLinksAsOutputs) {
    const std::string deform = "deform " + Data("mixed.off") + " -q";
    EXPECT_EQ(Geomfe(deform + " --report /dev/null --log /dev/null").exitCode, 0);
    // An output put in place by renaming a temporary file would turn /dev/null into a regular
    // file; it must still be a character device after the run.
    struct stat status;
    ASSERT_EQ(stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    fs::create_symlink("/dev/null", File("null.obj"));
    // Every write to /dev/full fails with "No space left on device", which simulates a full disk
    // without filling one. Reached through a link, the error must name the path the user gave.
    fs::create_symlink("/dev/full", File("full.obj"));
    ASSERT_EQ(mkfifo(File("fifo.json").c_str(), 0600), 0);
    fs::create_directory(File("elsewhere"));
    // A relative target is resolved from the folder holding the link, so the mesh belongs in
    // elsewhere.
    fs::create_symlink("elsewhere/target.ply", File("link.ply"));
    // The two links point to each other, so resolving either one ends in the system's "Too many
    // levels" error.
    fs::create_symlink("loop2.obj", File("loop1.obj"));
    fs::create_symlink("loop1.obj", File("loop2.obj"));
    const struct {
        std::string arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {" -o null.obj", 0, ""},
        {" -o full.obj", geomfe::kExitUnwritable, "cannot write full.obj: No space left on device"},
        {" --report /dev/full", geomfe::kExitUnwritable,
         "cannot write /dev/full: No space left on device"},
        {" --log /dev/full", geomfe::kExitUnwritable,
         "cannot write the log file /dev/full: No space left on device"},
        {" --report fifo.json", geomfe::kExitUnwritable,
         "cannot write fifo.json: a FIFO that no process reads"},
        {" -o loop1.obj", geomfe::kExitUnwritable, "cannot write loop1.obj: Too many levels"},
        {" -o link.ply", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Geomfe(deform + c.arguments, Limits());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // Successful cases have an empty message, which find locates at position 0, so for them
        // the exit code is the real test.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // Writing through means that the link survives and its target receives the mesh; a rename over
    // the link would have replaced it by a regular file.
    EXPECT_TRUE(fs::is_symlink(File("link.ply")));
    EXPECT_EQ(Read(File("elsewhere/target.ply").string()).NbFaces(), 13);
    // The target's folder must hold the result alone, since a temporary file could have been left
    // beside the target rather than beside the link.
    EXPECT_EQ(std::vector<std::string>{"target.ply"}, [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(File("elsewhere")))
            names.push_back(entry.path().filename().string());
        return names;
    }());
    // Seven entries: the five links null.obj, full.obj, link.ply, loop1.obj and loop2.obj, then
    // elsewhere and fifo.json.
    EXPECT_EQ(Leftovers().size(), 7u); // the links, the folder and the FIFO, no temporary file

    // A default log that cannot be opened drops the diagnostics with a warning; an asked one
    // fails the run.
    fs::remove(File("geomfe.log"));
    // A folder in place of the log makes opening it for writing fail for any user, whereas
    // permission bits would not stop root.
    fs::create_directory(File("geomfe.log"));
    ToolRun run = Geomfe(deform + " -o out.obj");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("warning: cannot write the log file geomfe.log: Is a directory"),
              std::string::npos)
        << run.err;
    run = Geomfe(deform + " --log geomfe.log");
    EXPECT_EQ(run.exitCode, geomfe::kExitUnwritable) << run.err;
}

// Outputs that name the input, the fixed-vertex list or each other are refused before
// anything is written, through links too; a failed run leaves an input it would replace.
TEST_F(GeomfeHostile, OutputsNamingTheInputOrEachOtherAreRefused) {
    // The inputs are copied because these commands name them as outputs: a failing test would
    // otherwise overwrite the shared data.
    fs::copy_file(Data("quads_normals.obj"), File("in.obj"));
    fs::copy_file(Data("fixed_corners.txt"), File("fixed.txt"));
    fs::create_symlink("in.obj", File("alias.log"));
    const std::string original = Slurp(File("in.obj"));
    // The spellings ./in.obj and alias.log differ from in.obj, so comparing the text of the
    // arguments is not enough. The picture case names a file that does not exist yet, so the check
    // cannot depend on existing files alone.
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"--report in.obj", "--report in.obj and INPUT in.obj name the same file"},
        {"--log ./in.obj", "--log ./in.obj and INPUT in.obj name the same file"},
        {"--log alias.log", "--log alias.log and INPUT in.obj name the same file"},
        {"-o out.obj --picture out.obj", "--picture out.obj and -o out.obj name the same file"},
        {"--fixed fixed.txt --report fixed.txt", "--report fixed.txt and --fixed fixed.txt"},
        {"-o fixed.txt.obj --fixed fixed.txt --log fixed.txt", "--log fixed.txt and --fixed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Geomfe("deform in.obj " + c.arguments);
        EXPECT_EQ(run.exitCode, geomfe::kExitUsage) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Checked after each case, so that the one that damaged the input is identified by its
        // trace.
        EXPECT_EQ(Slurp(File("in.obj")), original);
        EXPECT_FALSE(fs::exists(File("out.obj")));
    }
    // relax writes the last good mesh of a failed run, but not over its input: here every
    // vertex is at the origin and the first step fails.
    std::ostringstream collapsed;
    std::istringstream lines(Slurp(Data("triangles.obj")));
    // rfind with position 0 tests for a prefix. The space in "v " keeps normals and other lines
    // that start with v unchanged, so only the positions collapse while the faces stay valid.
    for (std::string line; std::getline(lines, line);)
        collapsed << (line.rfind("v ", 0) == 0 ? "v 0 0 0" : line) << "\n";
    Write("collapsed.obj", collapsed.str());
    ToolRun run = Geomfe("relax collapsed.obj -n 2 -o collapsed.obj");
    EXPECT_EQ(run.exitCode, geomfe::kExitComputationFailed) << run.err;
    EXPECT_EQ(run.err.find("was written"), std::string::npos) << run.err;
    EXPECT_EQ(Slurp(File("collapsed.obj")), collapsed.str());
    // The same failing run with another output name must write the mesh and say so, which shows
    // that it was the name of the input that held it back above.
    run = Geomfe("relax collapsed.obj -n 2 -o other.obj");
    EXPECT_EQ(run.exitCode, geomfe::kExitComputationFailed) << run.err;
    EXPECT_NE(run.err.find("the mesh after step 0 was written to other.obj"), std::string::npos)
        << run.err;
}

// Past a file-size limit every format fails with exit 6 and leaves the earlier result whole.
TEST_F(GeomfeHostile, AFileSizeLimitLeavesTheEarlierOutput) {
    for (const std::string output : {"out.obj", "out.off", "out.ply", "out.ply --binary"}) {
        SCOPED_TRACE(output);
        const std::string deform = "deform " + Data("mixed.off") + " -q -o " + output;
        ASSERT_EQ(Geomfe(deform).exitCode, 0);
        // The names have seven characters, so this drops the " --binary" option from the last
        // entry.
        const std::string name = output.substr(0, 7);
        const std::string earlier = Slurp(File(name));
        // ulimit -f 1 allows one block, 512 bytes by POSIX. The result must be clearly larger than
        // that, or the limited run could succeed.
        ASSERT_GT(earlier.size(), 600u);
        // The changed bending asks for another deformation, so that a file replaced in spite of
        // the limit would not pass for the earlier one.
        const ToolRun run = Geomfe(deform + " --bending 30", "ulimit -f 1");
        EXPECT_EQ(run.exitCode, geomfe::kExitUnwritable) << run.err;
        EXPECT_NE(run.err.find("cannot write " + name + ": File too large"), std::string::npos)
            << run.err;
        EXPECT_EQ(Slurp(File(name)), earlier);
        // The earlier result goes first, so whatever remains is a leftover of the failed run. The
        // call to front() below is evaluated only if the assertion fails, when the list is not
        // empty.
        fs::remove(File(name));
        EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
    }
}

// A replaced file keeps its mode; a new one gets the usual mode, not the temporary file's.
TEST_F(GeomfeHostile, ReplacedOutputsKeepTheirMode) {
    Write("kept.json", "old");
    // 0604 is an unusual mode: neither the default for a new file nor an owner-only one would
    // match it by chance.
    fs::permissions(File("kept.json"), fs::perms(0604));
    ASSERT_TRUE(geomfe::CommitText(File("kept.json").string(), "new").Ok());
    EXPECT_EQ(Slurp(File("kept.json")), "new");
    EXPECT_EQ(fs::status(File("kept.json")).permissions(), fs::perms(0604));
    // The mask is set to a known value because the expected mode depends on it: 0666 without the
    // bits of 022 is 0644. It belongs to the whole process, hence the restoration right after the
    // write.
    const mode_t mask = umask(022);
    ASSERT_TRUE(geomfe::CommitText(File("new.json").string(), "text").Ok());
    umask(mask);
    EXPECT_EQ(fs::status(File("new.json")).permissions(), fs::perms(0644));
    EXPECT_EQ(Leftovers().size(), 2u);
}

TEST_F(GeomfeHostile, NonFiniteSplitAndMeshesWithoutAFreeVertex) {
    Write("square.obj", kSquareObj);
    // The two split cases name no input, so the value must be rejected while the arguments are
    // parsed. The square has a single interior edge and no interior vertex; with its border fixed,
    // each of the three commands has to refuse it before producing out.obj.
    const struct {
        std::string arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {"relax --split nan", geomfe::kExitUsage, "not a finite number: nan"},
        {"relax --split inf", geomfe::kExitUsage, "--split: Value inf"},
        {"relax square.obj", geomfe::kExitMeshRefused,
         "square.obj: every vertex is fixed (all are on the border): nothing can move"},
        {"deform square.obj", geomfe::kExitMeshRefused, "every vertex is fixed"},
        {"optimize square.obj", geomfe::kExitMeshRefused, "every vertex is fixed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Geomfe(c.arguments + " -o out.obj");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(File("out.obj")));
    }
}

} // namespace
