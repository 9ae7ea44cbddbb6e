/*
 * Checks the triangle and quadrangle surface elements through their common base: the derivatives
 * of each energy term, the stored coefficients, and a solve with one free corner. Shape describes
 * a random face, Face draws its nodes, and MakeTrian or MakeQuad joins face and element in a
 * Subject. The Subject's open function selects the term and has to run before the element is
 * evaluated. Later tests go through setters and getters, or let the solver move a corner to a
 * position worked out by hand.
 */
#include "ElementDerivativeCheck.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeQuad.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"
#include "MOXGeomFeTrian.h"
#include "MOXKPLOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The values index kTermName, so both lists must keep the same order, and kAllTerms must stay last
// because the loop in CheckAllTerms ends on it.
enum Term {
    kUnitLength,
    kBarrier,
    kShear,
    kQuarticTilt,
    kSquaredTilt,
    kBending,
    kTension,
    kPressure,
    kSquaredTension,
    kAllTerms
};
const char* const kTermName[] = {"unit length",     "barrier",  "shear",   "quartic tilt",
                                 "squared tilt",    "bending",  "tension", "pressure",
                                 "squared tension", "all terms"};

// Opens exactly one term (or all) with a stored coefficient, bypassing the setters' scaling.
template <class Element> struct Opened : Element {
    using Element::Element;
    // Each term gets its coefficient if it is the chosen one or all are wanted, and is closed
    // otherwise. A value that matches no term, such as kAllTerms + 1, closes them all.
    void Open(Term term) {
        const bool all = term == kAllTerms;
        this->_K_NormalizedNormal = all || term == kUnitLength ? 3.0 : 0.0;
        this->_K_NormalBarrier = all || term == kBarrier ? 1e7 : 0.0;
        this->_K_NormalizedShear = all || term == kShear ? 100.0 : 0.0;
        this->_K_ConvexNormalizedNormal = all || term == kQuarticTilt ? 100.0 : 0.0;
        this->_K_NormalTilt = all || term == kSquaredTilt ? 50.0 : 0.0;
        // Bending is closed by a negative value; 0 would still let the triangle's bending part run
        // and update its chordal error.
        this->_BendingStiffness = all || term == kBending ? 1.3 : -1.0;
        // Set whatever the term, yet it must add nothing while bending is closed: CheckAllTerms
        // demands an energy of exactly 0 for an inactive barrier with this value in place.
        this->_LambdaStiffness = 0.4;
        this->_Tension = all || term == kTension ? 1.7 : 0.0;
        this->_Pressure = all || term == kPressure ? -0.8 : 0.0;
        this->_SquarredTension = all || term == kSquaredTension ? 2.0 : 0.0;
    }
};

// Deterministic uniform numbers in [lo, hi).
class Random {
public:
    explicit Random(uint64_t seed) : _State(seed * 2654435761u + 12345u) {}
    double Uniform(double lo, double hi) {
        _State = _State * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the upper 53 bits, as many as a double holds exactly, and the divisor is
        // 2^53, so the fraction lies in [0, 1).
        return lo + (hi - lo) * static_cast<double>(_State >> 11) / 9007199254740992.0;
    }

private:
    uint64_t _State;
};

// How a random face is drawn: corners jittered around the reference face, then the whole face
// rotated and moved; each normal is the reference face normal tilted and scaled.
struct Shape {
    const char* name;
    uint64_t seed;
    double jitter;           // corner displacement, in each coordinate
    double minTilt, maxTilt; // radians
    // Directions are drawn from 0 up to this value: 6.3 covers the full turn, while 0.8 keeps
    // strongly tilted normals leaning roughly the same way, so that they do not cancel out when
    // combined.
    double azimuthSpread;    // of the tilt directions, radians
    double minLength, maxLength;
    bool barrierActive; // the normals are short or tilted enough for the tilt barrier
};

// For scale, the triangle's barrier acts on unit normals once cos² of the tilt falls below about
// 0.38. A tilt of 0.25 gives 0.94 and leaves it inactive; a tilt of 1.0 gives 0.29 and triggers
// it.
const Shape kShapes[] = {
    {"nearly flat, unit normals", 11, 0.05, 0.0, 0.25, 6.3, 1.0, 1.0, false},
    {"skewed, long normals", 23, 0.3, 0.1, 0.5, 6.3, 1.2, 1.9, false},
    {"short normals", 37, 0.2, 0.0, 0.35, 6.3, 0.45, 0.6, true},
    {"warped, strongly tilted", 41, 0.35, 1.0, 1.15, 0.8, 0.7, 1.1, true},
};

// Rotates v in place by Rodrigues' formula; the direction of axisAngle is the axis and its length
// the angle in radians. A zero vector is not allowed, as the length is a divisor.
void Rotate(const double* axisAngle, double* v) {
    const double angle = std::sqrt(axisAngle[0] * axisAngle[0] + axisAngle[1] * axisAngle[1] +
                                   axisAngle[2] * axisAngle[2]);
    const double k[3] = {axisAngle[0] / angle, axisAngle[1] / angle, axisAngle[2] / angle};
    const double c = std::cos(angle), s = std::sin(angle);
    const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
    const double kxv[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2],
                           k[0] * v[1] - k[1] * v[0]};
    for (int i = 0; i < 3; ++i)
        v[i] = v[i] * c + kxv[i] * s + k[i] * kv * (1.0 - c);
}

// Corner positions of the reference faces; both have the face normal +z.
const double kTrianCorners[3][2] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}};
// Corners run in grid order, x = k / 2 and y = k % 2, not around the edge: 0 and 3 are diagonal,
// and so are 1 and 2.
const double kQuadCorners[4][2] = {{0.0, 0.0}, {0.0, 1.0}, {1.0, 0.0}, {1.0, 1.0}};

// Nodes of one random face, interleaved position, normal for each corner.
struct Face {
    // Sized once in the constructor and not resized after, so the addresses that operator[] hands
    // to the element stay good.
    std::vector<MOXGeomFeNode> nodes;

    Face(const double (*corners)[2], int count, const Shape& shape) : nodes(2 * count) {
        Random random(shape.seed + static_cast<uint64_t>(count));
        // Braced lists are evaluated left to right, so the order of draws is fixed. Adding or
        // moving a draw shifts the numbers used after it and so changes the faces under test.
        const double axis[3] = {random.Uniform(-1.0, 1.0), random.Uniform(-1.0, 1.0),
                                random.Uniform(-1.0, 1.0)};
        const double shift[3] = {random.Uniform(-2.0, 2.0), random.Uniform(-2.0, 2.0),
                                 random.Uniform(-2.0, 2.0)};
        for (int k = 0; k < count; ++k) {
            double* p = nodes[2 * k]._Coord;
            p[0] = corners[k][0] + random.Uniform(-shape.jitter, shape.jitter);
            p[1] = corners[k][1] + random.Uniform(-shape.jitter, shape.jitter);
            p[2] = random.Uniform(-shape.jitter, shape.jitter);
            // Rotation comes before the shift, so the face turns about the reference origin. The
            // normals below get the same rotation but no shift, since they are directions.
            Rotate(axis, p);
            for (int c = 0; c < 3; ++c)
                p[c] += shift[c];
            const double tilt = random.Uniform(shape.minTilt, shape.maxTilt);
            const double azimuth = random.Uniform(0.0, shape.azimuthSpread);
            const double length = random.Uniform(shape.minLength, shape.maxLength);
            double* n = nodes[2 * k + 1]._Coord;
            n[0] = length * std::sin(tilt) * std::cos(azimuth);
            n[1] = length * std::sin(tilt) * std::sin(azimuth);
            n[2] = length * std::cos(tilt);
            Rotate(axis, n);
        }
    }
    MOXGeomFeNode* operator[](int k) { return &nodes[static_cast<size_t>(k)]; }
};

// Face and element live on the heap, so returning a Subject moves the pointers and not the nodes
// the element points to. The face is declared first and is therefore destroyed after the element.
struct Subject {
    std::string name;
    std::unique_ptr<Face> face;
    std::unique_ptr<MOXGeomFeSurfElem> element;
    // Open exists on Opened and not on the base, so this function casts the reference back to the
    // concrete type. It must be paired with the element made in the same factory; with another
    // type the cast would be undefined behaviour.
    void (*open)(MOXGeomFeSurfElem&, Term);
};

Subject MakeTrian(const Shape& shape) {
    Subject s;
    s.name = std::string("triangle, ") + shape.name;
    s.face.reset(new Face(kTrianCorners, 3, shape));
    Face& f = *s.face;
    s.element.reset(new Opened<MOXGeomFeTrian>(f[0], f[1], f[2], f[3], f[4], f[5]));
    s.open = [](MOXGeomFeSurfElem& e, Term t) { static_cast<Opened<MOXGeomFeTrian>&>(e).Open(t); };
    return s;
}

Subject MakeQuad(const Shape& shape) {
    Subject s;
    s.name = std::string("quadrangle, ") + shape.name;
    s.face.reset(new Face(kQuadCorners, 4, shape));
    Face& f = *s.face;
    s.element.reset(new Opened<MOXGeomFeQuad>(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]));
    s.open = [](MOXGeomFeSurfElem& e, Term t) { static_cast<Opened<MOXGeomFeQuad>&>(e).Open(t); };
    return s;
}

// The derivatives of every term, alone and together, on every shape of face.
void CheckAllTerms(Subject (*make)(const Shape&), double tolerance) {
    DerivativeErrors worst;
    for (const Shape& shape : kShapes) {
        Subject subject = make(shape);
        for (int t = kUnitLength; t <= kAllTerms; ++t) {
            const Term term = static_cast<Term>(t);
            subject.open(*subject.element, term);
            // The energy is looked at first, because a term that stays closed has zero
            // derivatives, which would agree with finite differences and prove nothing.
            double energy = 0.0;
            subject.element->Evaluate(&energy, nullptr, nullptr);
            const std::string where = subject.name + ", " + kTermName[t];
            ASSERT_EQ(subject.element->IsValid(), 1) << where;
            // State 0 is what a new element reports, and what a triangle reports after stopping at
            // normals that point against the face. The strongly tilted shape may give -2, which
            // still counts as valid.
            ASSERT_NE(subject.element->GetState(), 0) << where;
            if (term != kBarrier || shape.barrierActive)
                EXPECT_GT(std::fabs(energy), 1e-6) << where << ": the term is not open";
            else
                EXPECT_EQ(energy, 0.0) << where;
            const DerivativeErrors errors = CompareDerivatives(*subject.element, 1e-5);
            EXPECT_LT(errors.gradient, tolerance) << where;
            EXPECT_LT(errors.hessian, tolerance) << where;
            EXPECT_EQ(errors.asymmetry, 0.0) << where;
            worst.gradient = std::max(worst.gradient, errors.gradient);
            worst.hessian = std::max(worst.hessian, errors.hessian);
        }
    }
    std::printf("worst relative errors: gradient %.2e, Hessian %.2e\n", worst.gradient,
                worst.hessian);
}

} // namespace

TEST(MOXGeomFeSurfElem, TriangleDerivativesOfEveryTerm) {
    CheckAllTerms(MakeTrian, 1e-6);
}

TEST(MOXGeomFeSurfElem, QuadrangleDerivativesOfEveryTerm) {
    CheckAllTerms(MakeQuad, 1e-6);
}

// The Hessian is written whole, whatever the buffer held: NaN left in the caller's buffer must
// not survive anywhere (both triangles, every term open or none, and a triangle that stops on
// collinear corners, whose Hessian is zero).
TEST(MOXGeomFeSurfElem, HessianReplacesWhatTheBufferHeld) {
    struct Case {
        Subject (*make)(const Shape&);
        Term term; // kAllTerms + 1: no term open
        bool collinear;
    };
    // Still representable: enumerators up to 9 give the enum a range of 0 to 15. No comparison in
    // Open matches 10, so no term is opened.
    const Term none = static_cast<Term>(kAllTerms + 1);
    const Case cases[] = {{MakeTrian, kAllTerms, false},
                          {MakeTrian, none, false},
                          {MakeTrian, kAllTerms, true},
                          {MakeQuad, kAllTerms, false},
                          {MakeQuad, none, false}};
    for (const Case& c : cases) {
        Subject subject = c.make(kShapes[1]);
        subject.open(*subject.element, c.term);
        if (c.collinear) {
            // Moves the third corner, node 4, to the midpoint of the first two, nodes 0 and 2; its
            // normal stays. The coordinates are rounded, so the area may be tiny and not exactly
            // zero.
            for (int i = 0; i < 3; ++i)
                (*subject.face)[4]->_Coord[i] =
                    0.5 * ((*subject.face)[0]->_Coord[i] + (*subject.face)[2]->_Coord[i]);
        }
        const int size = 3 * subject.element->GetNbNodes();
        // NaN spreads through additions, so an entry left unwritten and an entry merely added to
        // would both show up.
        std::vector<double> stale(static_cast<size_t>(size * size), std::nan(""));
        std::vector<double> clean(static_cast<size_t>(size * size), 0.0);
        std::vector<double> gradient(static_cast<size_t>(size));
        double energy = 0.0;
        subject.element->Evaluate(&energy, gradient.data(), stale.data());
        subject.element->Evaluate(&energy, gradient.data(), clean.data());
        const std::string where = subject.name + (c.term == none ? ", no term" : ", all terms") +
                                  (c.collinear ? ", collinear" : "");
        for (int i = 0; i < size * size; ++i) {
            ASSERT_TRUE(std::isfinite(stale[i])) << where << ", entry " << i;
            ASSERT_EQ(stale[i], clean[i]) << where << ", entry " << i;
            if (c.collinear) {
                ASSERT_EQ(stale[i], 0.0) << where << ", entry " << i;
            }
        }
    }
}

TEST(MOXGeomFeSurfElem, NewElementsAreInvalidUntilEvaluated) {
    MOXGeomFeNode n[8];
    MOXGeomFeTrian trian(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
    MOXGeomFeQuad quad(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7]);
    for (MOXGeomFeSurfElem* element :
         {static_cast<MOXGeomFeSurfElem*>(&trian), static_cast<MOXGeomFeSurfElem*>(&quad)}) {
        EXPECT_EQ(element->GetState(), 0);
        EXPECT_EQ(element->IsValid(), 0);
    }
}

TEST(MOXGeomFeSurfElem, DefaultCoefficientsOfBothElements) {
    MOXGeomFeNode n[8];
    MOXGeomFeTrian trian(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
    MOXGeomFeQuad quad(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7]);
    struct Case {
        double (MOXGeomFeSurfElem::*get)() const;
        double trian, quad;
    };
    // These are stored values, already at the quadrangle's scale. Its tension of 2 is what
    // SetTension(1) would store, while its shear of 100 corresponds to SetK_NormalizedShear(50),
    // since both setters double.
    const Case cases[] = {
        {&MOXGeomFeSurfElem::GetTension, 1.0, 2.0},
        {&MOXGeomFeSurfElem::GetPressure, 0.0, 0.0},
        {&MOXGeomFeSurfElem::GetBendingStiffness, 1.0, 2.0},
        {&MOXGeomFeSurfElem::GetLambdaStiffness, 0.0, 0.0},
        {&MOXGeomFeSurfElem::GetSquarredTension, 0.0, 0.0},
        {&MOXGeomFeSurfElem::GetK_NormalizedNormal, 0.0, 0.0},
        {&MOXGeomFeSurfElem::GetK_NormalizedShear, 100.0, 100.0},
        {&MOXGeomFeSurfElem::GetK_ConvexNormalizedNormal, 100.0, 100.0},
        {&MOXGeomFeSurfElem::GetK_NormalBarrier, 1e7, 1e7},
        {&MOXGeomFeSurfElem::GetK_NormalTilt, 50.0, 100.0},
        {&MOXGeomFeSurfElem::GetTangentialDamping, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((trian.*c.get)(), c.trian);
        EXPECT_EQ((quad.*c.get)(), c.quad);
    }
}

TEST(MOXGeomFeSurfElem, QuadrangleSettersScaleTheirValues) {
    MOXGeomFeNode n[8];
    MOXGeomFeTrian trian(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
    MOXGeomFeQuad quad(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7]);
    struct Case {
        void (MOXGeomFeSurfElem::*set)(double);
        double (MOXGeomFeSurfElem::*get)() const;
        double quadFactor;
    };
    // The quadrangle's getters return the scaled value, so writing back what was read scales it
    // again: a tension of 3 is stored as 6, and setting that 6 stores 12.
    const Case cases[] = {
        {&MOXGeomFeSurfElem::SetTension, &MOXGeomFeSurfElem::GetTension, 2.0},
        {&MOXGeomFeSurfElem::SetPressure, &MOXGeomFeSurfElem::GetPressure, 2.0},
        {&MOXGeomFeSurfElem::SetBendingStiffness, &MOXGeomFeSurfElem::GetBendingStiffness, 2.0},
        {&MOXGeomFeSurfElem::SetLambdaStiffness, &MOXGeomFeSurfElem::GetLambdaStiffness, 1.0},
        {&MOXGeomFeSurfElem::SetK_NormalizedNormal, &MOXGeomFeSurfElem::GetK_NormalizedNormal, 2.0},
        {&MOXGeomFeSurfElem::SetK_NormalizedShear, &MOXGeomFeSurfElem::GetK_NormalizedShear, 2.0},
        {&MOXGeomFeSurfElem::SetK_ConvexNormalizedNormal,
         &MOXGeomFeSurfElem::GetK_ConvexNormalizedNormal, 2.0},
        {&MOXGeomFeSurfElem::SetTangentialDamping, &MOXGeomFeSurfElem::GetTangentialDamping, 1.0},
        {&MOXGeomFeSurfElem::SetSquarredTension, &MOXGeomFeSurfElem::GetSquarredTension, 4.0},
    };
    for (const Case& c : cases) {
        MOXGeomFeSurfElem& t = trian;
        MOXGeomFeSurfElem& q = quad;
        (t.*c.set)(3.0);
        (q.*c.set)(3.0);
        EXPECT_EQ((t.*c.get)(), 3.0);
        EXPECT_EQ((q.*c.get)(), 3.0 * c.quadFactor);
        (q.*c.set)(-0.3);
        // The factors are powers of two, so the scaling is exact and EXPECT_EQ holds even for
        // -0.3. Negative values are scaled and stored, not clamped.
        EXPECT_EQ((q.*c.get)(), -0.3 * c.quadFactor);
    }
}

// A negative coefficient closes its term, except pressure, which acts with either sign.
TEST(MOXGeomFeSurfElem, NegativeCoefficientsCloseTheirTermsExceptPressure) {
    const Shape& shape = kShapes[1];
    for (Subject (*make)(const Shape&) : {MakeTrian, MakeQuad}) {
        for (Term term :
             {kUnitLength, kShear, kQuarticTilt, kTension, kPressure, kSquaredTension}) {
            Subject subject = make(shape);
            MOXGeomFeSurfElem& element = *subject.element;
            subject.open(element, kBending); // bending alone stays, as a reference
            double reference = 0.0, energy = 0.0;
            element.Evaluate(&reference, nullptr, nullptr);
            void (MOXGeomFeSurfElem::*set)(double) =
                term == kUnitLength    ? &MOXGeomFeSurfElem::SetK_NormalizedNormal
                : term == kShear       ? &MOXGeomFeSurfElem::SetK_NormalizedShear
                : term == kQuarticTilt ? &MOXGeomFeSurfElem::SetK_ConvexNormalizedNormal
                : term == kTension     ? &MOXGeomFeSurfElem::SetTension
                : term == kPressure    ? &MOXGeomFeSurfElem::SetPressure
                                       : &MOXGeomFeSurfElem::SetSquarredTension;
            (element.*set)(-1.0);
            element.Evaluate(&energy, nullptr, nullptr);
            if (term == kPressure)
                EXPECT_NE(energy, reference) << subject.name;
            else
                EXPECT_EQ(energy, reference) << subject.name << ", " << kTermName[term];
        }
    }
}

namespace {

void SetCoord(MOXGeomFeNode& node, double x, double y, double z) {
    node._Coord[0] = x;
    node._Coord[1] = y;
    node._Coord[2] = z;
}

// Newton steps on the element plus a spring of stiffness k from its only free node to a fixed
// anchor, until a step stops (at most `steps`); returns the number of steps taken.
int SettleAgainstSpring(MOXGeomFeSurfElem& element, MOXGeomFeNode* freeNode, MOXGeomFeNode* anchor,
                        double k, double objectiveLength, int steps) {
    MOXGeomFeNode* nodes[8] = {};
    element.GetNodes(nodes);
    MOXGeomFeSolver solver;
    for (int i = 0; i < element.GetNbNodes(); ++i) {
        // One node alone may move, so its three coordinates are the only unknowns. The flags stay
        // set on the nodes after the function returns.
        nodes[i]->_Free = nodes[i] == freeNode ? 1 : 0;
        solver.AddNode(nodes[i]);
    }
    anchor->_Free = 0;
    solver.AddNode(anchor);
    MOXGeomFeStringBar spring(freeNode, anchor);
    spring.SetStiffness(k);
    solver.AddElement(&element);
    solver.AddElement(&spring);
    solver.ComputeEnergy(nullptr);  // a surface element is valid once evaluated
    std::ostringstream diagnostics; // a step that stops says why
    MOXKPLOutput::SetStream(&diagnostics);
    int taken = 0;
    // The limit is tested first, so no further step is tried once it is reached; the steps counted
    // are those that returned 0.
    while (taken < steps && solver.Backtrack(objectiveLength, 1) == 0)
        ++taken;
    // The stream is a local variable, so the output must let go of it before the function returns.
    MOXKPLOutput::ResetStream();
    return taken;
}

} // namespace

// With unit normals along z (fixed), the triangle's tension energy is 3·T·y2 and the default
// quadrangle's is x3 + y3 (twice its area): a spring towards A settles the free corner at
// A − (0, 3·T/k, 0), resp. A − (1/k, 1/k, 0), back in the plane.
TEST(MOXGeomFeSurfElem, SolverSettlesAFreeCornerAgainstTheTension) {
    MOXGeomFeNode t[6], q[8], anchor;
    for (MOXGeomFeNode* normal : {&t[1], &t[3], &t[5], &q[1], &q[3], &q[5], &q[7]})
        SetCoord(*normal, 0.0, 0.0, 1.0);
    SetCoord(t[2], 1.0, 0.0, 0.0);
    SetCoord(t[4], 0.3, 0.8, 0.1);
    MOXGeomFeTrian trian(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5]);
    // With T = 1 and k = 10 the pull of 3 stretches the spring by 0.3, so the corner rests at y =
    // 1.2, below the anchor at 1.5. The starting height of 0.1 must vanish.
    SetCoord(anchor, 0.2, 1.5, 0.0);
    EXPECT_GT(SettleAgainstSpring(trian, &t[4], &anchor, 10.0, 2.0, 20), 0);
    EXPECT_EQ(trian.GetState(), 1);
    const double trianTarget[3] = {0.2, 1.5 - 3.0 / 10.0, 0.0};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(t[4]._Coord[c], trianTarget[c], 1e-7) << c;

    SetCoord(q[2], 0.0, 1.0, 0.0);
    SetCoord(q[4], 1.0, 0.0, 0.0);
    SetCoord(q[6], 1.1, 0.9, 0.15);
    MOXGeomFeQuad quad(&q[0], &q[1], &q[2], &q[3], &q[4], &q[5], &q[6], &q[7]);
    // Here k = 5 gives an offset of 0.2 in x and in y, so the corner settles at (1.3, 1.2, 0). The
    // anchor node can be used again, as the first solver is gone by now.
    SetCoord(anchor, 1.5, 1.4, 0.0);
    EXPECT_GT(SettleAgainstSpring(quad, &q[6], &anchor, 5.0, 2.5, 30), 0);
    EXPECT_EQ(quad.GetState(), 1);
    const double quadTarget[3] = {1.5 - 1.0 / 5.0, 1.4 - 1.0 / 5.0, 0.0};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(q[6]._Coord[c], quadTarget[c], 1e-7) << c;
}
