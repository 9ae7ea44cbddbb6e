/*
 * Translates a status code into the sentence stored as a result's meaning, with one switch for the
 * known codes and a default that splits the others at 1000.
 */
#include "MOXGeomFeLayer.h"

namespace moxgeomfe {

std::string StatusMeaning(int status) {
    switch (status) {
    case 0:
        return "success";
    case 1:
        return "memory is lacking, the mesh cannot be loaded, or no vertex is free to move";
    case 2:
        return "the factorisation of the Newton system lacks memory";
    case 3:
        return "the factoriser finds the Newton system invalid";
    case 4:
        return "the convexifying shift of an indefinite Newton system cannot be found";
    case 11:
        return "the line search ended on a rising energy";
    case 101:
        return "the energy at the start of a step is not finite";
    case 102:
        return "the line search ended where an element is invalid";
    // RunOptimize and the stepping loop of Relax turn this code into kOk, so there it ends as a
    // success.
    case 103:
        return "the Newton direction is negligible: the mesh is at a minimum";
    case 104:
        return "an element is invalid before a step (normals against a face, or a degenerate "
               "quadrangle)";
    // Refused sets this status when the input checks fail, before a run starts.
    case kInputRefused:
        return "the input is refused";
    case 106:
        return "the result is not finite";
    case 111:
        return "the line search ended on a rising energy with an invalid element";
    default:
        // Code 1000 still reads as a failed solve; 1001 is the first that reads as a storage
        // failure.
        return status > 1000 ? "the current mesh could not be stored"
                             : "solving the Newton system failed";
    }
}

} // namespace moxgeomfe
