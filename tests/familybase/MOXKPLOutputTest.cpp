#include "MOXKPLOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class MOXKPLOutputTest : public ::testing::Test {
protected:
    void SetUp() override { MOXKPLOutput::SetStream(&_Captured); }
    void TearDown() override { MOXKPLOutput::ResetStream(); }
    std::ostringstream _Captured;
};

TEST_F(MOXKPLOutputTest, AChainBecomesOneLineWhenItsNewlineArrives) {
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::OneStep, Mesh casse !!!!!!"
                           << "\n";
    MOXKPLOutput& out = MOXKPLOutput::GetOut() << " n = " << 42 << " x = " << 0.5;
    EXPECT_EQ(_Captured.str(), "MOXGeomFeMesh::OneStep, Mesh casse !!!!!!\n");
    out << "  "
        << "\n";
    EXPECT_EQ(_Captured.str(), "MOXGeomFeMesh::OneStep, Mesh casse !!!!!!\n n = 42 x = 0.5  \n");
}

TEST_F(MOXKPLOutputTest, ANullDestinationSilencesTheStream) {
    MOXKPLOutput::SetStream(nullptr);
    MOXKPLOutput::GetOut() << "dropped " << 1 << "\n";
    MOXKPLOutput::SetStream(&_Captured);
    MOXKPLOutput::GetOut() << "kept"
                           << "\n";
    EXPECT_EQ(_Captured.str(), "kept\n");
}

TEST_F(MOXKPLOutputTest, LinesFromSeveralThreadsNeverInterleave) {
    const int threads = 8;
    const int linesPerThread = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < linesPerThread; ++i)
                MOXKPLOutput::GetOut()
                    << "thread " << t << " line " << i << " value " << 0.25 * i << " end"
                    << "\n";
        });
    for (std::thread& writer : writers)
        writer.join();
    std::istringstream lines(_Captured.str());
    std::string line;
    std::vector<int> nextLine(threads, 0);
    int count = 0;
    while (std::getline(lines, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        std::ostringstream expected;
        expected << "thread " << t << " line " << i << " value " << 0.25 * i << " end";
        EXPECT_EQ(line, expected.str());
        EXPECT_EQ(i, nextLine[t]++);
        ++count;
    }
    EXPECT_EQ(count, threads * linesPerThread);
}

} // namespace
