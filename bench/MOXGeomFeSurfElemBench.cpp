// Time of one Evaluate of the triangle and the quadrangle with all nine terms open, for the
// energy alone, energy and gradient, and energy, gradient and Hessian; and, as a peer, the same
// triangle energy differentiated twice by forward-mode automatic differentiation with
// fixed-size derivative vectors. The peer is checked against the element before anything runs.

#include "MOXGeomFeNode.h"
#include "MOXGeomFeQuad.h"
#include "MOXGeomFeTrian.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>
#include <unsupported/Eigen/AutoDiff>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using Gradient18 = Eigen::Matrix<double, 18, 1>;
using Inner = Eigen::AutoDiffScalar<Gradient18>;
using InnerVector = Eigen::Matrix<Inner, 18, 1>;
using Outer = Eigen::AutoDiffScalar<InnerVector>;

double ValueOf(const Outer& v) {
    return v.value().value();
}

// The coefficients as the element stores them.
struct Coefficients {
    double unitLength, barrier, shear, quarticTilt, squaredTilt, bending, lambda, tension, pressure,
        squaredTension, barrierCos2;
};

Coefficients CoefficientsOf(const MOXGeomFeTrian& t) {
    return {t.GetK_NormalizedNormal(),
            t.GetK_NormalBarrier(),
            t.GetK_NormalizedShear(),
            t.GetK_ConvexNormalizedNormal(),
            t.GetK_NormalTilt(),
            t.GetBendingStiffness(),
            t.GetLambdaStiffness(),
            t.GetTension(),
            t.GetPressure(),
            t.GetSquarredTension(),
            MOXGeomFeTrian::GetBarrierCos2()};
}

template <class T> T Dot(const T* a, const T* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <class T> void Cross(const T* a, const T* b, T* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The triangle energy written straight from its densities, over the 18 node coordinates in
// the element's order P0, N0, P1, N1, P2, N2 (all nine terms assumed open).
template <class T> T TriangleEnergy(const T* q, const Coefficients& k) {
    const T* p[3] = {q, q + 6, q + 12};
    const T* nc[3] = {q + 3, q + 9, q + 15};
    T e1[3], e2[3], d1[3], d2[3], c[3];
    for (int i = 0; i < 3; ++i) {
        e1[i] = p[1][i] - p[0][i];
        e2[i] = p[2][i] - p[0][i];
        d1[i] = nc[1][i] - nc[0][i];
        d2[i] = nc[2][i] - nc[0][i];
    }
    Cross(e1, e2, c);
    const T area2 = Dot(c, c);
    const T g11 = Dot(e1, e1), g12 = Dot(e1, e2), g22 = Dot(e2, e2);
    const T b11 = Dot(e1, d1), b12 = Dot(e2, d1), b21 = Dot(e1, d2), b22 = Dot(e2, d2);
    const T mean = (g22 * b11 - g12 * (b12 + b21) + g11 * b22) / area2;
    const T gauss = (b11 * b22 - b12 * b21) / area2;
    const T curvature = mean * mean + 2.0 * (k.lambda - 1.0) * gauss;

    const double w = 1.0 / (2.0 * MOXGeomFeTrian::GaussLow + MOXGeomFeTrian::GaussHigh);
    T energy = T(0.0);
    for (int point = 0; point < 3; ++point) {
        T x[3], n[3];
        for (int i = 0; i < 3; ++i) {
            x[i] = T(0.0);
            n[i] = T(0.0);
            for (int corner = 0; corner < 3; ++corner) {
                const double weight =
                    w * (corner == point ? MOXGeomFeTrian::GaussHigh : MOXGeomFeTrian::GaussLow);
                x[i] += weight * p[corner][i];
                n[i] += weight * nc[corner][i];
            }
        }
        const T r = Dot(c, n), nn = Dot(n, n);
        const T cos2 = r * r / area2;
        const T stretch = nn - 1.0, sine2 = 1.0 - cos2;
        energy += k.unitLength * stretch * stretch * r;
        const T gap = k.barrierCos2 - cos2;
        if (ValueOf(gap) > 0.0)
            energy += k.barrier * gap * gap * gap * gap;
        energy += k.shear * (nn - cos2) * r;
        energy += k.quarticTilt * sine2 * sine2 * sine2 * sine2 * r;
        energy += k.squaredTilt * sine2 * sine2 * r;
        energy += k.bending * curvature * r;
        energy += k.tension * r;
        energy += k.pressure * Dot(c, x);
        energy += k.squaredTension * r * r;
    }
    return energy;
}

// Energy, gradient (18) and Hessian (18 × 18) of TriangleEnergy by nested forward mode.
double AutoDiffTriangle(const double* coords, const Coefficients& k, double* gradient,
                        double* hessian) {
    Outer q[18];
    for (int i = 0; i < 18; ++i) {
        q[i].value() = Inner(coords[i], 18, i);
        for (int j = 0; j < 18; ++j)
            q[i].derivatives()(j) = Inner(i == j ? 1.0 : 0.0, Gradient18::Zero());
    }
    const Outer e = TriangleEnergy(q, k);
    for (int i = 0; i < 18; ++i) {
        gradient[i] = e.value().derivatives()(i);
        for (int j = 0; j < 18; ++j)
            hessian[18 * i + j] = e.derivatives()(i).derivatives()(j);
    }
    return e.value().value();
}

void SetCoord(MOXGeomFeNode& node, double x, double y, double z) {
    node._Coord[0] = x;
    node._Coord[1] = y;
    node._Coord[2] = z;
}

// A curved, slightly warped face with short normals, so that every term contributes (the
// barrier included) and the state stays good.
struct TriangleFixture {
    MOXGeomFeNode nodes[6];
    MOXGeomFeTrian element{&nodes[0], &nodes[1], &nodes[2], &nodes[3], &nodes[4], &nodes[5]};
    TriangleFixture() {
        SetCoord(nodes[0], 0.1, -0.05, 0.02);
        SetCoord(nodes[1], 0.05, -0.1, 0.55);
        SetCoord(nodes[2], 1.1, 0.1, -0.08);
        SetCoord(nodes[3], 0.12, 0.02, 0.5);
        SetCoord(nodes[4], -0.05, 0.95, 0.1);
        SetCoord(nodes[5], -0.03, 0.15, 0.6);
        OpenAllTerms(element);
    }
    static void OpenAllTerms(MOXGeomFeSurfElem& e) {
        e.SetK_NormalizedNormal(3.0);
        e.SetLambdaStiffness(0.3);
        e.SetPressure(0.7);
        e.SetSquarredTension(2.0);
    }
    std::vector<double> Coords() const {
        std::vector<double> c(18);
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < 3; ++i)
                c[3 * k + i] = nodes[k]._Coord[i];
        return c;
    }
};

struct QuadFixture {
    MOXGeomFeNode nodes[8];
    MOXGeomFeQuad element{&nodes[0], &nodes[1], &nodes[2], &nodes[3],
                          &nodes[4], &nodes[5], &nodes[6], &nodes[7]};
    QuadFixture() {
        const double corner[4][3] = {{0, 0, 0.02}, {0.05, 1.0, -0.05}, {1.1, 0.0, 0.1}, {1, 1, 0}};
        const double normal[4][3] = {
            {0.05, -0.1, 0.65}, {0.1, 0.05, 0.6}, {-0.05, 0.1, 0.7}, {0.02, 0.12, 0.62}};
        for (int k = 0; k < 4; ++k) {
            SetCoord(nodes[2 * k], corner[k][0], corner[k][1], corner[k][2]);
            SetCoord(nodes[2 * k + 1], normal[k][0], normal[k][1], normal[k][2]);
        }
        TriangleFixture::OpenAllTerms(element);
    }
};

bool Agree(const double* library, const double* peer, int count, const char* what) {
    double worst = 0.0;
    for (int i = 0; i < count; ++i)
        worst =
            std::max(worst, std::fabs(library[i] - peer[i]) / std::max(1.0, std::fabs(peer[i])));
    std::printf("automatic differentiation vs element, %s: largest relative difference %.2e\n",
                what, worst);
    return worst <= 1e-6;
}

// The peer must compute the same thing as the element, or the ratio means nothing.
bool PeerAgreesWithElement() {
    TriangleFixture t;
    double e = 0.0, g[18], h[324], ge[18], he[324];
    t.element.Evaluate(&e, ge, he);
    if (t.element.GetState() != 1) {
        std::printf("benchmark triangle is not in a good state (%d)\n", t.element.GetState());
        return false;
    }
    const double ad = AutoDiffTriangle(t.Coords().data(), CoefficientsOf(t.element), g, h);
    const bool energy = Agree(&e, &ad, 1, "energy");
    const bool gradient = Agree(ge, g, 18, "gradient");
    const bool hessian = Agree(he, h, 324, "Hessian");
    return energy && gradient && hessian;
}

template <class Fixture, int Size> void EvaluateElement(benchmark::State& state) {
    Fixture f;
    const int outputs = static_cast<int>(state.range(0));
    double e = 0.0, g[Size], h[Size * Size];
    for (auto _ : state) {
        f.element.Evaluate(&e, outputs >= 1 ? g : nullptr, outputs >= 2 ? h : nullptr);
        benchmark::DoNotOptimize(e);
        benchmark::DoNotOptimize(g);
        benchmark::DoNotOptimize(h);
        benchmark::ClobberMemory();
    }
}

void TriangleByAutoDiff(benchmark::State& state) {
    TriangleFixture t;
    const std::vector<double> coords = t.Coords();
    const Coefficients k = CoefficientsOf(t.element);
    double g[18], h[324];
    for (auto _ : state) {
        double e = AutoDiffTriangle(coords.data(), k, g, h);
        benchmark::DoNotOptimize(e);
        benchmark::DoNotOptimize(g);
        benchmark::DoNotOptimize(h);
        benchmark::ClobberMemory();
    }
}

double Fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// Range 0: energy only, 1: energy and gradient, 2: energy, gradient and Hessian. With
// repetitions, "min" is the fastest repetition (the least disturbed on a shared machine).
BENCHMARK(EvaluateElement<TriangleFixture, 18>)
    ->Name("Triangle")
    ->DenseRange(0, 2)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(EvaluateElement<QuadFixture, 24>)
    ->Name("Quadrangle")
    ->DenseRange(0, 2)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(TriangleByAutoDiff)->Name("TriangleAutoDiff/2")->ComputeStatistics("min", Fastest);

// Console output plus the ratio of the full triangle Hessian, peer over element. Both sides
// are measured alike: processor time (time lost to other programs' turns on the core is left
// out) of the fastest repetition, so that a burst of load during one of them does not decide
// the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            const bool repetition = run.run_type == Run::RT_Iteration;
            const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (!repetition && !fastest)
                continue;
            const std::string name = run.run_name.str();
            const double time = run.GetAdjustedCPUTime();
            const auto known = _Times.find(name);
            if (known == _Times.end() || time < known->second)
                _Times[name] = time;
        }
        ConsoleReporter::ReportRuns(reports);
    }
    void PrintRatio() const {
        const auto element = _Times.find("Triangle/2"), peer = _Times.find("TriangleAutoDiff/2");
        if (element == _Times.end() || peer == _Times.end() || element->second <= 0.0)
            return;
        std::printf("triangle Hessian: automatic differentiation / element = %.1f "
                    "(processor time, fastest repetition of each)\n",
                    peer->second / element->second);
    }

private:
    std::map<std::string, double> _Times;
};

} // namespace

int main(int argc, char** argv) {
    if (!PeerAgreesWithElement()) {
        std::printf("automatic differentiation disagrees with the element: no benchmark\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    return 0;
}
