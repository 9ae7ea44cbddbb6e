#include "MOXGeomFeValidNormals.h"

#include <cmath>
#include <cstddef>
#include <new>

namespace {

// The candidate is kept while it lies within 60° of every face normal.
const double kKeepCosine = 0.5;
// Slack of the cone membership test between unit vectors.
const double kInsideTolerance = 1e-12;
// The pivoting below ends in a few rounds; this only bounds a pathological input.
const int kMostRounds = 1000;

struct Vec {
    double x = 0.0, y = 0.0, z = 0.0;
};

Vec Make(const double* v) {
    Vec r;
    r.x = v[0];
    r.y = v[1];
    r.z = v[2];
    return r;
}

double Dot(const Vec& a, const Vec& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec Sum(const Vec& a, const Vec& b) {
    Vec r;
    r.x = a.x + b.x;
    r.y = a.y + b.y;
    r.z = a.z + b.z;
    return r;
}

Vec Difference(const Vec& a, const Vec& b) {
    Vec r;
    r.x = a.x - b.x;
    r.y = a.y - b.y;
    r.z = a.z - b.z;
    return r;
}

Vec Cross(const Vec& a, const Vec& b) {
    Vec r;
    r.x = a.y * b.z - a.z * b.y;
    r.y = a.z * b.x - a.x * b.z;
    r.z = a.x * b.y - a.y * b.x;
    return r;
}

// `v` made unit; false (and `v` unchanged) for a zero or non-finite vector.
bool MakeUnit(Vec& v) {
    const double largest = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
    if (!(largest > 0.0) || !std::isfinite(largest))
        return false;
    const Vec u = {v.x / largest, v.y / largest, v.z / largest};
    const double length = std::sqrt(Dot(u, u));
    v = {u.x / length, u.y / length, u.z / length};
    return true;
}

// A cone of axis `axis` (unit) and half-angle cosine `cosine`, with the face normals on its
// surface that define it.
struct Cone {
    Vec axis;
    double cosine = -2.0;
    int support[3] = {-1, -1, -1};
    int size = 0;
};

bool Contains(const Cone& cone, const Vec& f) {
    return Dot(cone.axis, f) >= cone.cosine - kInsideTolerance;
}

// The smallest cone through the given unit vectors (1, 2 or 3 of them, on its surface); false
// when none opens less than a half-space.
bool ConeThrough(const Vec* units, const int* which, int count, Cone& cone) {
    const Vec& a = units[which[0]];
    Vec axis = a;
    if (count == 2) {
        axis = Sum(a, units[which[1]]);
    } else if (count == 3) {
        axis = Cross(Difference(units[which[1]], a), Difference(units[which[2]], a));
        if (Dot(axis, a) < 0.0)
            axis = {-axis.x, -axis.y, -axis.z};
    }
    if (!MakeUnit(axis))
        return false;
    const double cosine = Dot(axis, a);
    if (!(cosine > 0.0))
        return false;
    cone.axis = axis;
    cone.cosine = cosine;
    cone.size = count;
    for (int k = 0; k < 3; ++k)
        cone.support[k] = k < count ? which[k] : -1;
    return true;
}

// The smallest cone around the unit vectors named by `set` (at most 4), from the cones through
// 1, 2 or 3 of them that contain all; false when they span more than a half-space.
bool SmallestConeOf(const Vec* units, const int* set, int count, Cone& best) {
    static const int kSubsets[14][3] = {
        {0, -1, -1}, {1, -1, -1}, {2, -1, -1}, {3, -1, -1}, {0, 1, -1}, {0, 2, -1}, {0, 3, -1},
        {1, 2, -1},  {1, 3, -1},  {2, 3, -1},  {0, 1, 2},   {0, 1, 3},  {0, 2, 3},  {1, 2, 3}};
    bool found = false;
    for (const auto& subset : kSubsets) {
        int which[3];
        int size = 0;
        bool usable = true;
        for (int k = 0; k < 3 && subset[k] >= 0; ++k) {
            usable = usable && subset[k] < count;
            which[size++] = usable ? set[subset[k]] : -1;
        }
        Cone cone;
        if (!usable || !ConeThrough(units, which, size, cone))
            continue;
        bool containsAll = true;
        for (int k = 0; k < count && containsAll; ++k)
            containsAll = Contains(cone, units[set[k]]);
        if (containsAll && (!found || cone.cosine > best.cosine)) {
            best = cone;
            found = true;
        }
    }
    return found;
}

// Smallest cone around all `count` unit vectors, by pivoting: the cone of a basis of at most
// three vectors grows by the vector farthest outside it until it holds every one. The cone's
// cosine falls strictly at every round, so no basis returns.
bool SmallestCone(const Vec* units, int count, Cone& cone) {
    const int first = 0;
    if (!ConeThrough(units, &first, 1, cone))
        return false;
    for (int round = 0; round < kMostRounds; ++round) {
        int farthest = -1;
        double lowest = cone.cosine - kInsideTolerance;
        for (int i = 0; i < count; ++i) {
            const double c = Dot(cone.axis, units[i]);
            if (c < lowest) {
                lowest = c;
                farthest = i;
            }
        }
        if (farthest < 0)
            return true;
        int set[4];
        for (int k = 0; k < cone.size; ++k)
            set[k] = cone.support[k];
        set[cone.size] = farthest;
        Cone grown;
        if (!SmallestConeOf(units, set, cone.size + 1, grown))
            return false;
        cone = grown;
    }
    return false;
}

double SmallestCosine(const Vec& n, const Vec* units, int count) {
    double lowest = 2.0;
    for (int i = 0; i < count; ++i)
        lowest = std::fmin(lowest, Dot(n, units[i]));
    return lowest;
}

bool AllFinite(const double* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

// The rule at one vertex over its unit face normals; `normal` is the candidate.
int ChooseNormal(Vec* units, int count, double normal[3]) {
    if (count == 0)
        return 0;
    Vec candidate = Make(normal);
    const double candidateCosine =
        MakeUnit(candidate) ? SmallestCosine(candidate, units, count) : -2.0;
    if (candidateCosine >= kKeepCosine)
        return 0;
    Cone cone;
    // The cone's own cosine allows for the tolerance: the axis is judged by its true one.
    const double coneCosine =
        SmallestCone(units, count, cone) ? SmallestCosine(cone.axis, units, count) : -2.0;
    if (!(coneCosine > 0.0))
        return 2;
    if (!(coneCosine > candidateCosine))
        return 0;
    normal[0] = cone.axis.x;
    normal[1] = cone.axis.y;
    normal[2] = cone.axis.z;
    return 1;
}

// Keeps the unit versions of the non-zero face normals; returns how many.
int UnitFaceNormals(int nbFaces, const double* faceNormals, Vec* units) {
    int count = 0;
    for (int f = 0; f < nbFaces; ++f) {
        Vec v = Make(faceNormals + 3 * static_cast<std::size_t>(f));
        if (MakeUnit(v))
            units[count++] = v;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Whole meshes

int CheckMesh(int nbPoints, const double* xyz, int nbFaces, const int* faceSizes,
              const int* corners, const double* normalsOut) {
    if (nbPoints < 0 || nbFaces < 0)
        return 1;
    if (nbPoints > 0 && (xyz == nullptr || normalsOut == nullptr))
        return 1;
    if (nbFaces > 0 && (faceSizes == nullptr || corners == nullptr))
        return 1;
    for (int f = 0; f < nbFaces; ++f) {
        const int size = faceSizes[f];
        if (size != 3 && size != 4)
            return 2;
        const int* face = corners + 4 * static_cast<std::size_t>(f);
        for (int k = 0; k < size; ++k) {
            if (face[k] < 0 || face[k] >= nbPoints)
                return 2;
            for (int j = 0; j < k; ++j) {
                if (face[j] == face[k])
                    return 2;
            }
        }
    }
    for (int f = 0; f < nbFaces; ++f) {
        const int* face = corners + 4 * static_cast<std::size_t>(f);
        for (int k = 0; k < faceSizes[f]; ++k) {
            if (!AllFinite(xyz + 3 * static_cast<std::size_t>(face[k]), 3))
                return 3;
        }
    }
    return 0;
}

Vec PointAt(const double* xyz, int i) {
    return Make(xyz + 3 * static_cast<std::size_t>(i));
}

// The face's normal at its corner k (see the header).
Vec CornerNormal(const double* xyz, const int* face, int size, int k) {
    const Vec p = PointAt(xyz, face[k]);
    const Vec next = PointAt(xyz, face[(k + 1) % size]);
    const Vec previous = PointAt(xyz, face[(k + size - 1) % size]);
    return Cross(Difference(next, p), Difference(previous, p));
}

// Twice the face's vector area.
Vec DoubleVectorArea(const double* xyz, const int* face, int size) {
    if (size == 3)
        return CornerNormal(xyz, face, 3, 0);
    return Cross(Difference(PointAt(xyz, face[2]), PointAt(xyz, face[0])),
                 Difference(PointAt(xyz, face[3]), PointAt(xyz, face[1])));
}

// The faces around each point, as (face, corner) pairs: point i owns the entries
// first[i] … first[i + 1] − 1.
struct Incidence {
    int* first = nullptr;
    int* face = nullptr;
    int* corner = nullptr;
    int largestFan = 0;

    ~Incidence() {
        delete[] first;
        delete[] face;
        delete[] corner;
    }
    bool Build(int nbPoints, int nbFaces, const int* faceSizes, const int* corners) {
        std::size_t entries = 0;
        for (int f = 0; f < nbFaces; ++f)
            entries += static_cast<std::size_t>(faceSizes[f]);
        first = new (std::nothrow) int[static_cast<std::size_t>(nbPoints) + 1]();
        face = new (std::nothrow) int[entries + 1];
        corner = new (std::nothrow) int[entries + 1];
        if (first == nullptr || face == nullptr || corner == nullptr)
            return false;
        for (int f = 0; f < nbFaces; ++f) {
            for (int k = 0; k < faceSizes[f]; ++k)
                ++first[corners[4 * static_cast<std::size_t>(f) + k] + 1];
        }
        for (int i = 0; i < nbPoints; ++i) {
            largestFan = first[i + 1] > largestFan ? first[i + 1] : largestFan;
            first[i + 1] += first[i];
        }
        // Fills each point's range in face order, then restores the range starts.
        for (int f = 0; f < nbFaces; ++f) {
            for (int k = 0; k < faceSizes[f]; ++k) {
                const int point = corners[4 * static_cast<std::size_t>(f) + k];
                face[first[point]] = f;
                corner[first[point]] = k;
                ++first[point];
            }
        }
        for (int i = nbPoints; i > 0; --i)
            first[i] = first[i - 1];
        first[0] = 0;
        return true;
    }
};

} // namespace

int MOXGeomFeValidNormals::AtVertex(int nbFaces, const double* faceNormals, double normal[3]) {
    if (nbFaces < 0 || normal == nullptr || (nbFaces > 0 && faceNormals == nullptr))
        return 3;
    if (!AllFinite(normal, 3) || !AllFinite(faceNormals, 3 * static_cast<std::size_t>(nbFaces)))
        return 3;
    Vec* units = new (std::nothrow) Vec[static_cast<std::size_t>(nbFaces) + 1];
    if (units == nullptr)
        return 0; // keeps the candidate
    const int result = ChooseNormal(units, UnitFaceNormals(nbFaces, faceNormals, units), normal);
    delete[] units;
    return result;
}

int MOXGeomFeValidNormals::Compute(int nbPoints, const double* xyz, int nbFaces,
                                   const int* faceSizes, const int* corners, double* normalsOut) {
    const int checked = CheckMesh(nbPoints, xyz, nbFaces, faceSizes, corners, normalsOut);
    if (checked != 0)
        return checked;
    Incidence incidence;
    if (!incidence.Build(nbPoints, nbFaces, faceSizes, corners))
        return 4;
    Vec* units = new (std::nothrow) Vec[static_cast<std::size_t>(incidence.largestFan) + 1];
    if (units == nullptr)
        return 4;
    for (int i = 0; i < nbPoints; ++i) {
        Vec sum;
        int count = 0;
        for (int e = incidence.first[i]; e < incidence.first[i + 1]; ++e) {
            const int f = incidence.face[e];
            const int* face = corners + 4 * static_cast<std::size_t>(f);
            sum = Sum(sum, DoubleVectorArea(xyz, face, faceSizes[f]));
            Vec n = CornerNormal(xyz, face, faceSizes[f], incidence.corner[e]);
            if (MakeUnit(n))
                units[count++] = n;
        }
        double normal[3] = {0.0, 0.0, 0.0};
        if (MakeUnit(sum)) {
            normal[0] = sum.x;
            normal[1] = sum.y;
            normal[2] = sum.z;
        }
        ChooseNormal(units, count, normal);
        for (int c = 0; c < 3; ++c)
            normalsOut[3 * static_cast<std::size_t>(i) + c] = normal[c];
    }
    delete[] units;
    return 0;
}
