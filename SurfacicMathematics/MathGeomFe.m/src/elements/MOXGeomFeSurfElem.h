#ifndef MOXGeomFeSurfElem_H
#define MOXGeomFeSurfElem_H

#include "MOXGeomFeElem.h"

class MOXGeomFeSurfDensity;

// Base of the triangle and quadrangle elements: a face whose corners carry a position node and
// a normal node. Its energy sums up to nine densities (tension, pressure, bending, squared
// tension and five terms on the normal field) over the face's integration points. This base
// holds the coefficients and the evaluation state; `_State` is written by Evaluate:
//   1 good, −2 tilt warning (still valid), 0 normals against the face (invalid),
//   −1 degenerate triangle with the shear term active (invalid).
// A new element has state 0 and is not valid until its first evaluation.
class MOXGeomFeSurfElem : public MOXGeomFeElem {
public:
    MOXGeomFeSurfElem() = default;

    int IsValid() override;
    int GetState() override;

    // Coefficient setters: store the value (the quadrangle scales some of them) and check
    // nothing; the new value takes effect at the next Evaluate.
    virtual void SetTension(double value);
    virtual void SetPressure(double value);
    virtual void SetBendingStiffness(double value);
    virtual void SetLambdaStiffness(double value);
    virtual void SetK_NormalizedNormal(double value);
    virtual void SetK_NormalizedShear(double value);
    virtual void SetK_ConvexNormalizedNormal(double value);
    virtual void SetTangentialDamping(double value);
    virtual void SetSquarredTension(double value);

    // Stored coefficients, as the densities use them.
    double GetTension() const { return _Tension; }
    double GetPressure() const { return _Pressure; }
    double GetBendingStiffness() const { return _BendingStiffness; }
    double GetLambdaStiffness() const { return _LambdaStiffness; }
    double GetSquarredTension() const { return _SquarredTension; }
    double GetK_NormalizedNormal() const { return _K_NormalizedNormal; }
    double GetK_NormalizedShear() const { return _K_NormalizedShear; }
    double GetK_ConvexNormalizedNormal() const { return _K_ConvexNormalizedNormal; }
    double GetK_NormalBarrier() const { return _K_NormalBarrier; }
    double GetK_NormalTilt() const { return _K_NormalTilt; }
    double GetTangentialDamping() const { return _TangentialDamping; }

    // The two Gauss–Legendre abscissae of [0, 1], (1 ∓ 1/√3)/2.
    static constexpr double GaussLow = 0.21132486540595002;
    static constexpr double GaussHigh = 0.7886751345940499;

protected:
    // How a concrete element weighs and gates the terms at one integration point.
    struct PointRule {
        double areaWeight;  // tension, pressure, bending, squared tension, unit length,
                            // shear and quartic tilt
        double pointWeight; // tilt barrier and squared tilt
        double warningTilt; // τ²: the quartic tilt warns when 1 − R²/Q > 1 − τ²
        double barrierCos2; // τb: the barrier acts while R²/Q < τb
        bool bendingAtZero; // a zero bending stiffness still runs the term (chordal error)
    };

    // Adds every open term at the point set in `density`, in the fixed term order. Terms that
    // divide by Q add nothing on a degenerate point. Stores the chordal estimate whenever the
    // bending term runs; returns 1 when the quartic tilt term found the tilt beyond warning.
    int AddOpenTerms(MOXGeomFeSurfDensity& density, const PointRule& rule,
                     double* chordalError) const;

    // Writes position, normal of each corner into nodes[0 … 2·corners − 1]; writes nothing
    // when `nodes` is null or any corner node is missing.
    static void ListCornerNodes(MOXGeomFeNode* const* positions, MOXGeomFeNode* const* normals,
                                int corners, MOXGeomFeNode** nodes);
    // Copies the corner coordinates; a missing node leaves its cached coordinates as they were.
    static void CopyCornerCoords(MOXGeomFeNode* const* positions, MOXGeomFeNode* const* normals,
                                 int corners, double (*p)[3], double (*n)[3]);

    double _Tension = 1.0;
    double _Pressure = 0.0;
    double _BendingStiffness = 0.0;
    // Mixing parameter inside the bending density, never a gate.
    double _LambdaStiffness = 0.0;
    double _SquarredTension = 0.0;
    double _K_NormalizedNormal = 0.0;
    double _K_NormalizedShear = 0.0;
    double _K_ConvexNormalizedNormal = 0.0;
    // Barrier and squared tilt have no setter: each concrete constructor fixes them.
    double _K_NormalBarrier = 0.0;
    double _K_NormalTilt = 0.0;
    // Weight of the quadrangle's Newton-matrix damping; the triangle never reads it.
    double _TangentialDamping = 0.0;
    int _State = 0;
};

#endif
