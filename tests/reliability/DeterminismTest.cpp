// The same input gives bit-identical outputs: twice in one process, and in a second process
// (a fresh start of this program, with its own address layout).

#include "MOXGeomFeSolver.h"
#include "MOXKPLOutput.h"
#include "OwnerRuns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>

namespace {

const char* const kPrintOption = "--print-outcome";

// The deformer's run with every Newton system given to the sparse supernodal factoriser.
Outcome RunDeformerOnTheSparseFactoriser() {
    MOXGeomFeSolver::SetFactorizerChoice(MOXGeomFeSolver::kFactorizerSparse);
    const Outcome outcome = RunDeformer(CapForDeformer());
    MOXGeomFeSolver::SetFactorizerChoice(MOXGeomFeSolver::kFactorizerBySize);
    return outcome;
}

// Mesh steps on the sparse supernodal factoriser over a patch crowded towards one side, whose
// steps split and collapse edges: the factoriser's analyses are kept from step to step through
// the nodes' serial numbers, and an edited graph is ordered from the order before.
Outcome RunMeshWithEditsOnTheSparseFactoriser() {
    Tessellation patch = CurvedPatch(16);
    for (int i = 0; i < patch.NbPoints(); ++i)
        patch.points[3 * i] = patch.points[3 * i] * patch.points[3 * i] * patch.points[3 * i];
    MOXGeomFeSolver::SetFactorizerChoice(MOXGeomFeSolver::kFactorizerSparse);
    const Outcome outcome = RunMesh(patch, false, 6);
    MOXGeomFeSolver::SetFactorizerChoice(MOXGeomFeSolver::kFactorizerBySize);
    return outcome;
}

const std::map<std::string, std::function<Outcome()>>& Owners() {
    static const std::map<std::string, std::function<Outcome()>> owners = {
        {"deformer", [] { return RunDeformer(CapForDeformer()); }},
        {"deformer-sparse", RunDeformerOnTheSparseFactoriser},
        {"optimiser", [] { return RunOptimiser(GridForOptimiser()); }},
        {"mesh", [] { return RunMesh(PatchForMesh(), true, 3); }},
        {"mesh-edits-sparse", RunMeshWithEditsOnTheSparseFactoriser},
    };
    return owners;
}

std::string SelfPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    path[length] = '\0';
    return path;
}

// The outcome as printed by another process running this program with kPrintOption.
std::string OutcomeInAnotherProcess(const std::string& owner) {
    const std::string command = "'" + SelfPath() + "' " + kPrintOption + " " + owner;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "cannot start " + command;
    std::string text;
    char buffer[4096];
    for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, read);
    const int status = pclose(pipe);
    return status == 0 ? text : "failed: " + command;
}

class Determinism : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { MOXKPLOutput::SetStream(nullptr); }
    void TearDown() override { MOXKPLOutput::ResetStream(); }
};

TEST_P(Determinism, RunTwiceInOneProcess) {
    const Outcome first = Owners().at(GetParam())();
    const Outcome second = Owners().at(GetParam())();
    EXPECT_EQ(first.code, 0);
    EXPECT_GT(first.values.size(), 0u);
    EXPECT_TRUE(AllFinite(first));
    EXPECT_EQ(first.Hex(), second.Hex());
}

TEST_P(Determinism, RunInAnotherProcess) {
    const Outcome here = Owners().at(GetParam())();
    EXPECT_EQ(OutcomeInAnotherProcess(GetParam()), here.Hex() + "\n");
}

INSTANTIATE_TEST_SUITE_P(Owners, Determinism,
                         ::testing::Values("deformer", "deformer-sparse", "optimiser", "mesh",
                                           "mesh-edits-sparse"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == kPrintOption) {
        MOXKPLOutput::SetStream(nullptr);
        const auto owner = Owners().find(argv[2]);
        if (owner == Owners().end())
            return 2;
        std::printf("%s\n", owner->second().Hex().c_str());
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
