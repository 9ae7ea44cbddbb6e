#ifndef MOXGeomFeBaseMeshRunLoop_H
#define MOXGeomFeBaseMeshRunLoop_H

class MOXGeomFeSolver;

// The Newton iteration of a base-mesh owner once its solver is built: a first step, then up to
// 24 more until the owner's stopping rule holds. Each step checks the elements, takes the
// objective length (computed once, on the first step that needs it), backtracks, counts the
// step and reports it to the owner's callback.
class MOXGeomFeBaseMeshRunLoop {
public:
    typedef void (*StepCallback)(void* context, int step, int result, double energy,
                                 double variation, double shift, int convex);
    typedef double (*LengthFunction)(void* owner);

    // When the iteration after the first step ends.
    struct StoppingRule {
        // Consecutive steps of relative energy decrease below 1e-3 that end it …
        int smallSteps;
        // … counted only while the energy is below 1e5, when set.
        bool smallStepsNeedLowEnergy;
        // Whether a negligible Newton direction (a minimum) ends it with success.
        bool negligibleDirectionSucceeds;
    };

    // The owner's state the loop reads and updates: objectiveLength and stepNumber are the
    // owner's own members.
    struct Owner {
        MOXGeomFeSolver** solver; // the owner's member, built by the time the loop runs
        double* objectiveLength;
        int* stepNumber;
        LengthFunction computeObjectiveLength;
        void* self;
        StepCallback callback;
        void* callbackContext;
    };

    explicit MOXGeomFeBaseMeshRunLoop(const Owner& owner) : _Owner(owner) {}

    // After a build that returned `built` (0, or the code to return): the first step, then
    // (when `iterate`) the iteration, with the family's diagnostic lines on failure. Returns 0
    // or the failing code.
    int RunAfterBuild(int built, const StoppingRule& rule, bool iterate);

private:
    int Run(const StoppingRule& rule, bool iterate);
    int Step();
    int Iterate(const StoppingRule& rule);

    Owner _Owner;
};

#endif
