#ifndef MOXGeomFeLayerEigen_H
#define MOXGeomFeLayerEigen_H

/// \file
/// Eigen overloads of the convenience layer's jobs: V as an n × 3 matrix of reals, F as an
/// m × 3 or m × 4 matrix of integers (any storage order; copied into the layer's convention).
/// Installed with the package when Eigen 3 is found; the caller's program includes Eigen.

#include "MOXGeomFeLayer.h"

#include <Eigen/Core>

namespace moxgeomfe {

namespace eigen_detail {

/// The caller's matrices copied into row-major storage.
struct RowMajorMesh {
    /// Positions.
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> V;
    /// Faces.
    Eigen::Matrix<int, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> F;
    /// Normals, empty when none are given.
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> N;

    /// \return a view of the copies.
    MeshView View() const {
        MeshView view;
        view.V = V.data();
        view.vRows = static_cast<long>(V.rows());
        view.vCols = static_cast<long>(V.cols());
        view.F = F.data();
        view.fRows = static_cast<long>(F.rows());
        view.fCols = static_cast<long>(F.cols());
        if (N.size() > 0) {
            view.N = N.data();
            view.nRows = static_cast<long>(N.rows());
            view.nCols = static_cast<long>(N.cols());
        }
        return view;
    }
};

/// \return copies of V and F.
template <class DV, class DF>
RowMajorMesh Copy(const Eigen::MatrixBase<DV>& V, const Eigen::MatrixBase<DF>& F) {
    RowMajorMesh mesh;
    mesh.V = V.template cast<double>();
    mesh.F = F.template cast<int>();
    return mesh;
}

} // namespace eigen_detail

/// \return Relax on the matrices V and F.
template <class DV, class DF>
Result Relax(const Eigen::MatrixBase<DV>& V, const Eigen::MatrixBase<DF>& F,
             const RelaxOptions& options = {}) {
    return Relax(eigen_detail::Copy(V, F).View(), options);
}

/// \return Deform on the matrices V and F, the normals computed.
template <class DV, class DF>
Result Deform(const Eigen::MatrixBase<DV>& V, const Eigen::MatrixBase<DF>& F,
              const DeformOptions& options = {}) {
    return Deform(eigen_detail::Copy(V, F).View(), options);
}

/// \return Deform on the matrices V and F with the normals N (n × 3).
template <class DV, class DF, class DN>
Result Deform(const Eigen::MatrixBase<DV>& V, const Eigen::MatrixBase<DF>& F,
              const Eigen::MatrixBase<DN>& N, const DeformOptions& options = {}) {
    eigen_detail::RowMajorMesh mesh = eigen_detail::Copy(V, F);
    mesh.N = N.template cast<double>();
    return Deform(mesh.View(), options);
}

/// \return Optimize on the matrices V and F.
template <class DV, class DF>
Result Optimize(const Eigen::MatrixBase<DV>& V, const Eigen::MatrixBase<DF>& F,
                const OptimizeOptions& options = {}) {
    return Optimize(eigen_detail::Copy(V, F).View(), options);
}

/// \return Check on the matrices V and F.
template <class DV, class DF>
CheckResult Check(const Eigen::MatrixBase<DV>& V, const Eigen::MatrixBase<DF>& F,
                  const CheckOptions& options = {}) {
    return Check(eigen_detail::Copy(V, F).View(), options);
}

/// \return the result's positions as an n × 3 matrix.
inline Eigen::MatrixXd PositionsOf(const Result& result) {
    return Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>>(
        result.V.data(), static_cast<Eigen::Index>(result.V.size() / 3), 3);
}

/// \return the result's normals as an n × 3 matrix.
inline Eigen::MatrixXd NormalsOf(const Result& result) {
    return Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>>(
        result.N.data(), static_cast<Eigen::Index>(result.N.size() / 3), 3);
}

/// \return the result's faces as an m × faceWidth matrix.
inline Eigen::MatrixXi FacesOf(const Result& result) {
    const Eigen::Index width = result.faceWidth;
    return Eigen::Map<const Eigen::Matrix<int, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
        result.F.data(), static_cast<Eigen::Index>(result.F.size()) / width, width);
}

} // namespace moxgeomfe

#endif
