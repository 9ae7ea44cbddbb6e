#ifndef MOXGeomFeElem_H
#define MOXGeomFeElem_H

class MOXGeomFeNode;

// An energy term over an ordered list of n nodes. Outputs: the energy, its gradient (3·n
// doubles, entry 3·k+c for coordinate c of node k) and its Hessian ((3·n)² doubles,
// row-major, both triangles filled). Evaluate overwrites the outputs it is given.
class MOXGeomFeElem {
public:
    MOXGeomFeElem() = default;
    virtual ~MOXGeomFeElem() = default;

    virtual int GetNbNodes() = 0;
    // Writes the node pointers; writes nothing when `nodes` is null or a node is missing.
    virtual void GetNodes(MOXGeomFeNode** nodes) = 0;
    // Any output may be null and is then not computed.
    virtual void Evaluate(double* energy, double* gradient, double* hessian) = 0;
    // Adds to a Hessian just produced by Evaluate a damping term without energy counterpart.
    virtual void AddHessianTerm(double* hessian) = 0;
    virtual int IsValid() = 0;
    virtual int GetState() { return 1; }

    // Compares the gradient with forward differences of the energy; returns the error count
    // (1 when the step is not above 1e-12).
    int CheckGradient(double step, double tolerance);
    // Compares the Hessian with forward differences of the gradient; returns the error count
    // (1 when the step is not above 1e-12).
    int CheckHessian(double step, double tolerance);

protected:
    MOXGeomFeElem(const MOXGeomFeElem&) = default;
    MOXGeomFeElem& operator=(const MOXGeomFeElem&) = default;
};

#endif
