#ifndef MOXGeomFeSolverSettings_H
#define MOXGeomFeSolverSettings_H

/// \file
/// Process-wide settings of the Newton solver that every mesh, deformer and optimiser uses.

#include "MOXGeomFeExport.h"

/// Opt-in settings of the Newton solver, shared by every owner of the process. Their defaults
/// keep the single-threaded behaviour. Set them between runs, not while a run is going on.
class MOXGEOMFE_EXPORT MOXGeomFeSolverSettings {
public:
    /// Sets the number of threads that evaluate the elements (the Newton system's assembly
    /// and the energies of the line search) and that share the sparse factoriser's
    /// factorisations and solves. 1, the default, works on the calling thread; values below 1
    /// mean 1, values above 256 mean 256 (64 for the factoriser). Small systems (under 1024
    /// elements, factorisations under 5e7 operations) stay on the calling thread. Results are
    /// bit-identical for every thread count: elements that share a node never run at the same
    /// time, and every sum, in the evaluations as in the factoriser, is formed in the order of
    /// a single-threaded run.
    static void SetThreadCount(int threads);
    /// \return the thread count in force (1 to 256).
    static int GetThreadCount();

    /// Switches the warm start of the shift reduction on (non-zero) or off (0, the default).
    /// When a step's Newton matrix is not positive definite, the step first tries the
    /// previous step's shift instead of the large bound (the Frobenius norm), and starts the
    /// inverse iteration that lowers the shift from the previous step's last vector; an owner
    /// that rebuilds its solver keeps them; when the first pass of that inverse iteration
    /// finds the shift within half the floor (200 at least) of its aim, the shift is kept as it is,
    /// without refactorising. Fewer factorisations and solves per step, but the
    /// results change: the shifts and Newton directions, and so the coordinates of the
    /// following steps, differ from those of the default.
    static void SetShiftWarmStart(int on);
    /// \return 1 when the warm start is on, else 0.
    static int GetShiftWarmStart();
};

#endif
