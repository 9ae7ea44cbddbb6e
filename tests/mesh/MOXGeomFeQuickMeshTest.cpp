/*
 * Checks how a mesh with directly accessible counts and arrays is constructed, copied and
 * assigned: when its arrays exist, and that a copy duplicates them instead of sharing them. Filled
 * supplies a mesh with distinct numbers in its arrays, and ExpectSameContentOwnArrays compares a
 * copy with its source, first counts and pointers, then values.
 */
#include "MOXGeomFeQuickMesh.h"

#include <gtest/gtest.h>

namespace {

MOXGeomFeQuickMesh Filled() {
    MOXGeomFeQuickMesh q(2, 1);
    // The ranges 0–5, 10–15 and 20–25 do not overlap, so a copy that mixed up two of the arrays
    // would fail the comparison.
    for (int i = 0; i < 6; ++i) {
        q._Points[i] = static_cast<float>(i);
        q._Normals[i] = static_cast<float>(10 + i);
        q._TargetNormals[i] = static_cast<float>(20 + i);
    }
    for (int i = 0; i < 3; ++i)
        q._Triangles[i] = 3 * i;
    return q;
}

void ExpectSameContentOwnArrays(const MOXGeomFeQuickMesh& copy, const MOXGeomFeQuickMesh& q) {
    ASSERT_EQ(copy._NbVertices, q._NbVertices);
    ASSERT_EQ(copy._NbTriangles, q._NbTriangles);
    // Two null pointers compare equal and fail here, so callers must pass meshes that have arrays.
    ASSERT_NE(copy._Points, q._Points);
    ASSERT_NE(copy._Normals, q._Normals);
    ASSERT_NE(copy._Triangles, q._Triangles);
    ASSERT_NE(copy._TargetNormals, q._TargetNormals);
    for (int i = 0; i < 3 * q._NbVertices; ++i) {
        EXPECT_EQ(copy._Points[i], q._Points[i]);
        EXPECT_EQ(copy._Normals[i], q._Normals[i]);
        EXPECT_EQ(copy._TargetNormals[i], q._TargetNormals[i]);
    }
    for (int i = 0; i < 3 * q._NbTriangles; ++i)
        EXPECT_EQ(copy._Triangles[i], q._Triangles[i]);
}

} // namespace

TEST(MOXGeomFeQuickMesh, DefaultIsEmpty) {
    MOXGeomFeQuickMesh q;
    EXPECT_EQ(q._NbVertices, 0);
    EXPECT_EQ(q._NbTriangles, 0);
    EXPECT_EQ(q._Points, nullptr);
    EXPECT_EQ(q._Normals, nullptr);
    EXPECT_EQ(q._Triangles, nullptr);
    EXPECT_EQ(q._TargetNormals, nullptr);
}

TEST(MOXGeomFeQuickMesh, ArraysOnlyWhenBothCountsArePositive) {
    struct Case {
        int nbVertices, nbTriangles;
        bool arrays;
    };
    for (const Case& c :
         {Case{5, 0, false}, Case{0, 3, false}, Case{-2, 1, false}, Case{2, 1, true}}) {
        MOXGeomFeQuickMesh q(c.nbVertices, c.nbTriangles);
        EXPECT_EQ(q._NbVertices, c.nbVertices);
        EXPECT_EQ(q._NbTriangles, c.nbTriangles);
        EXPECT_EQ(q._Points != nullptr, c.arrays);
        EXPECT_EQ(q._Normals != nullptr, c.arrays);
        EXPECT_EQ(q._Triangles != nullptr, c.arrays);
        EXPECT_EQ(q._TargetNormals != nullptr, c.arrays);
        // This is 1 for the three cases without arrays as well, so it does not tell whether the
        // arrays were allocated.
        EXPECT_EQ(q.HasAllArrays(), 1);
    }
    MOXGeomFeQuickMesh q(2, 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(q._Points[i], 0.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(q._Triangles[i], 0);
}

TEST(MOXGeomFeQuickMesh, CopiesAreDeepAndIndependent) {
    MOXGeomFeQuickMesh source = Filled();
    MOXGeomFeQuickMesh constructed(source);
    MOXGeomFeQuickMesh assigned(7, 4); // arrays of its own, replaced
    assigned = source;
    ExpectSameContentOwnArrays(constructed, source);
    ExpectSameContentOwnArrays(assigned, source);
    // Written after both copies were made: an array shared with the source would show 99 instead
    // of the 0 from Filled.
    source._Points[0] = 99.0f;
    source._Triangles[0] = 99;
    EXPECT_EQ(constructed._Points[0], 0.0f);
    EXPECT_EQ(assigned._Triangles[0], 0);
}

TEST(MOXGeomFeQuickMesh, AssignmentOfEmptyAndSelfAssignment) {
    MOXGeomFeQuickMesh q = Filled();
    MOXGeomFeQuickMesh& alias = q;
    // An assignment that released the target's arrays before reading the source would lose the
    // content here.
    q = alias;
    ExpectSameContentOwnArrays(Filled(), q);
    MOXGeomFeQuickMesh countsOnly(5, 0);
    // The source has counts but no arrays, so q must give up the arrays it held.
    q = countsOnly;
    EXPECT_EQ(q._NbVertices, 5);
    EXPECT_EQ(q._NbTriangles, 0);
    EXPECT_EQ(q._Points, nullptr);
    EXPECT_EQ(q._Triangles, nullptr);
}
