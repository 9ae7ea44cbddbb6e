#ifndef MOXGeomFeValidNormals_H
#define MOXGeomFeValidNormals_H

/// \file
/// Vertex normals that face every incident face.

#include "MOXGeomFeExport.h"

/// Vertex normals for surface elements that need each corner normal on the outer side of its
/// face. The area-weighted normal (the normalised sum of the incident faces' vector areas) can
/// point against a thin face at a crease, which makes that face's element invalid. Here each
/// vertex keeps its area-weighted normal when that normal lies within 60° of every incident
/// face normal; otherwise it gets the unit normal that maximises the smallest cosine with the
/// incident face normals (the axis of the smallest cone around them), when that cosine is
/// positive and larger than the area-weighted normal's; otherwise the area-weighted normal.
///
/// The face normal of a triangle at each corner is (P1 − P0) × (P2 − P0); the face normal of a
/// quadrangle at a corner is (next corner − corner) × (previous corner − corner), the tangent
/// plane of its bilinear patch there. Faces of zero area constrain nothing. The results depend
/// only on the input values and their order (no threading, no randomness).
class MOXGEOMFE_EXPORT MOXGeomFeValidNormals {
public:
    /// Computes one normal per point of a triangle and quadrangle mesh given as plain arrays.
    /// Nothing is written unless the result is 0.
    /// \param nbPoints number of points (≥ 0).
    /// \param xyz 3 × nbPoints coordinates (point i at 3i, 3i+1, 3i+2); required when
    ///        nbPoints > 0.
    /// \param nbFaces number of faces (≥ 0).
    /// \param faceSizes nbFaces entries, each 3 or 4; required when nbFaces > 0.
    /// \param corners 4 × nbFaces point indices in orientation order (face f at 4f … 4f+3); the
    ///        fourth entry of a triangle is ignored; required when nbFaces > 0.
    /// \param normalsOut room for 3 × nbPoints doubles: a unit normal per point, (0, 0, 0) for
    ///        a point of no face or of faces of zero area only; required when nbPoints > 0.
    /// \return 0 when the normals are written.
    /// \return 1 when a count is negative or a required array is null.
    /// \return 2 when a face size is not 3 or 4, a corner index is outside [0, nbPoints), or a
    ///         face names a point twice.
    /// \return 3 when a coordinate of a point used by a face is not finite.
    /// \return 4 when memory is lacking.
    static int Compute(int nbPoints, const double* xyz, int nbFaces, const int* faceSizes,
                       const int* corners, double* normalsOut);

    /// Applies the rule above at one vertex.
    /// \param nbFaces number of incident faces (≥ 0).
    /// \param faceNormals 3 × nbFaces doubles: each incident face's normal at this vertex, of
    ///        any positive length (zero vectors are skipped); required when nbFaces > 0.
    /// \param normal in: the vertex's candidate normal (normally the area-weighted one); out:
    ///        unchanged, or the maximin unit normal.
    /// \return 0 when the candidate is kept: it lies within 60° of every face normal (or there
    ///         is no face normal), or no normal does better.
    /// \return 1 when the candidate is replaced by the maximin normal.
    /// \return 2 when no normal makes a positive angle with every face (the candidate is kept).
    /// \return 3 when an argument is null, nbFaces is negative, or a value is not finite
    ///         (nothing is written).
    static int AtVertex(int nbFaces, const double* faceNormals, double normal[3]);
};

#endif
