#ifndef GEOMFE_TOOL_RUN_H
#define GEOMFE_TOOL_RUN_H

// Runs the built geomfe tool in a scratch folder for the end-to-end tests. When the variable
// GEOMFE_TOOL_WRAPPER is set (for example to a valgrind command line), every run goes through
// it.

#include "MeshFile.h"
#include "Outcome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace geomfe_test {

using geomfe::SurfaceMesh;
namespace fs = std::filesystem;

struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};

inline std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string Data(const std::string& name) {
    return std::string(GEOMFE_DATA) + "/" + name;
}

class GeomfeTool : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/geomfe-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _Dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(_Dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(_Dir);
    }

    // Runs geomfe with `arguments` in the scratch folder, after the shell commands `limits`
    // (ulimit …) when given. -1 as exit code: the tool ended by a signal.
    ToolRun Geomfe(const std::string& arguments, const std::string& limits = "") {
        const char* wrapper = std::getenv("GEOMFE_TOOL_WRAPPER");
        const std::string command =
            "cd '" + _Dir.string() + "' && " + (limits.empty() ? "" : limits + " && ") +
            (wrapper != nullptr ? std::string(wrapper) + " " : "") + "'" GEOMFE_TOOL "' " +
            arguments + " > stdout.txt 2> stderr.txt";
        const int status = std::system(command.c_str());
        ToolRun run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = Slurp(_Dir / "stdout.txt");
        run.err = Slurp(_Dir / "stderr.txt");
        fs::remove(_Dir / "stdout.txt");
        fs::remove(_Dir / "stderr.txt");
        return run;
    }

    fs::path File(const std::string& name) const { return _Dir / name; }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(File(name), std::ios::binary) << bytes;
    }

    SurfaceMesh Read(const std::string& path) const {
        SurfaceMesh mesh;
        const geomfe::Outcome read = geomfe::ReadMeshFile(path, mesh);
        EXPECT_TRUE(read.Ok()) << read.message;
        return mesh;
    }

    nlohmann::json Json(const std::string& name) const {
        return nlohmann::json::parse(Slurp(File(name)));
    }

    // Files left in the scratch folder, but for the log.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(_Dir))
            if (entry.path().filename() != "geomfe.log")
                names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path _Dir;
};

} // namespace geomfe_test

#endif
