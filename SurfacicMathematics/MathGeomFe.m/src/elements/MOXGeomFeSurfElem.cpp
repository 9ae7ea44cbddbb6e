/*
 * Holds the coefficients of a surface face and turns them into energy terms at one integration
 * point. The setters only store values, which AddOpenTerms reads when a concrete element calls it
 * with a density already set to a point. That method decides which terms are open, scales each by
 * the area or point weight of the rule, and reports excessive tilt to its caller, which owns the
 * state change. Two static helpers move corner nodes and coordinates between the element and its
 * callers.
 */
#include "MOXGeomFeSurfElem.h"

#include "MOXGeomFeNode.h"
#include "MOXGeomFeSurfDensity.h"

#include <cmath>

int MOXGeomFeSurfElem::IsValid() {
    return (_State > 0 || _State == -2) ? 1 : 0;
}

int MOXGeomFeSurfElem::GetState() {
    return _State;
}

void MOXGeomFeSurfElem::SetTension(double value) {
    _Tension = value;
}

void MOXGeomFeSurfElem::SetPressure(double value) {
    _Pressure = value;
}

void MOXGeomFeSurfElem::SetBendingStiffness(double value) {
    _BendingStiffness = value;
}

void MOXGeomFeSurfElem::SetLambdaStiffness(double value) {
    _LambdaStiffness = value;
}

void MOXGeomFeSurfElem::SetK_NormalizedNormal(double value) {
    _K_NormalizedNormal = value;
}

void MOXGeomFeSurfElem::SetK_NormalizedShear(double value) {
    _K_NormalizedShear = value;
}

void MOXGeomFeSurfElem::SetK_ConvexNormalizedNormal(double value) {
    _K_ConvexNormalizedNormal = value;
}

void MOXGeomFeSurfElem::SetTangentialDamping(double value) {
    _TangentialDamping = value;
}

void MOXGeomFeSurfElem::SetSquarredTension(double value) {
    _SquarredTension = value;
}

// Needs SetTangents, SetPoint and ClearTerms to have run on the density. chordalError must not be
// null, and keeps its former value when the bending block is skipped.
int MOXGeomFeSurfElem::AddOpenTerms(MOXGeomFeSurfDensity& density, const PointRule& rule,
                                    double* chordalError) const {
    const bool divisible = density.GetQ() > 1e-16;
    const double area = rule.areaWeight;
    const double point = rule.pointWeight;
    int warned = 0;
    if (_K_NormalizedNormal > 0.0)
        density.AddUnitLength(area * _K_NormalizedNormal);
    if (divisible && _K_NormalBarrier > 0.0)
        density.AddTiltBarrier(point * _K_NormalBarrier, rule.barrierCos2);
    if (divisible && _K_NormalizedShear > 0.0)
        density.AddShear(area * _K_NormalizedShear);
    if (divisible && _K_ConvexNormalizedNormal > 0.0) {
        density.AddQuarticTilt(area * _K_ConvexNormalizedNormal);
        // Same as R²/Q < τ². With τ² = 0.17, a ratio of 0.1 gives 0.9 > 0.83 and warns. R is not
        // divided by the normal's length, so an aligned normal of length 0.4 (ratio 0.16) warns
        // too.
        if (1.0 - density.GetCos2() > 1.0 - rule.warningTilt)
            warned = 1;
    }
    if (divisible && _K_NormalTilt > 0.0)
        density.AddSquaredTilt(point * _K_NormalTilt);
    // A negative stiffness closes the term; zero opens it only for the chordal estimate, and the
    // inner test then adds no energy.
    const bool bending =
        _BendingStiffness > 0.0 || (rule.bendingAtZero && _BendingStiffness == 0.0);
    if (divisible && bending) {
        const double longestEdge2 = density.GetLongestEdge2();
        if (std::sqrt(longestEdge2) >= 1e-16) {
            *chordalError = density.GetChordalError(longestEdge2);
            if (_BendingStiffness != 0.0)
                density.AddBending(area * _BendingStiffness, _LambdaStiffness);
        }
    }
    if (_Tension > 0.0)
        density.AddTension(area * _Tension);
    // Pressure is signed, so unlike the other coefficients a negative value stays open.
    if (_Pressure != 0.0)
        density.AddPressure(area * _Pressure);
    if (_SquarredTension > 0.0)
        density.AddSquaredTension(area * _SquarredTension);
    return warned;
}

void MOXGeomFeSurfElem::ListCornerNodes(MOXGeomFeNode* const* positions,
                                        MOXGeomFeNode* const* normals, int corners,
                                        MOXGeomFeNode** nodes) {
    if (nodes == nullptr)
        return;
    // All corners are checked before the first write, so the caller never gets a half-filled list.
    for (int k = 0; k < corners; ++k) {
        if (positions[k] == nullptr || normals[k] == nullptr)
            return;
    }
    for (int k = 0; k < corners; ++k) {
        nodes[2 * k] = positions[k];
        nodes[2 * k + 1] = normals[k];
    }
}

void MOXGeomFeSurfElem::CopyCornerCoords(MOXGeomFeNode* const* positions,
                                         MOXGeomFeNode* const* normals, int corners, double (*p)[3],
                                         double (*n)[3]) {
    for (int k = 0; k < corners; ++k) {
        for (int c = 0; c < 3; ++c) {
            if (positions[k] != nullptr)
                p[k][c] = positions[k]->_Coord[c];
            if (normals[k] != nullptr)
                n[k][c] = normals[k]->_Coord[c];
        }
    }
}
