/*
 * Points the output stream at a string stream and compares what arrives there with the exact text
 * expected. A thread's text is held until its newline comes, so the tests look at half-finished
 * lines, a null destination, an overlong line and several threads writing at once. The fixture
 * sets the destination before each test and resets it afterwards; the threaded tests read the
 * captured text only once their writers are joined.
 */
#include "MOXKPLOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class MOXKPLOutputTest : public ::testing::Test {
protected:
    void SetUp() override { MOXKPLOutput::SetStream(&_Captured); }
    // The reset comes before _Captured is destroyed, so the output stream is not left pointing at
    // a dead object.
    void TearDown() override { MOXKPLOutput::ResetStream(); }
    std::ostringstream _Captured;
};

TEST_F(MOXKPLOutputTest, AChainBecomesOneLineWhenItsNewlineArrives) {
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::OneStep, Mesh casse !!!!!!"
                           << "\n";
    // The chain returns the stream itself, so the same line can be continued through `out` after
    // checking that nothing of it has been written yet.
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
    // Joining first matters: str() on the captured stream takes no lock against a thread still
    // writing.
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
        // Lines of different threads may come in any order, but those of one thread must count 0,
        // 1, 2 and so on; a lost or repeated line breaks the count.
        EXPECT_EQ(i, nextLine[t]++);
        ++count;
    }
    EXPECT_EQ(count, threads * linesPerThread);
}

TEST_F(MOXKPLOutputTest, ALineLongerThanTheBufferIsCutAndStillEnds) {
    const std::string word(100, 'x');
    for (int i = 0; i < 20; ++i)
        MOXKPLOutput::GetOut() << word.c_str();
    MOXKPLOutput::GetOut() << " tail"
                           << "\n";
    MOXKPLOutput::GetOut() << "next " << -7 << "\n";
    // The newline counts towards the limit: kMaxLineLength - 1 characters are kept, and " tail" is
    // dropped with the rest of the 2000 x's that do not fit.
    const std::string cut(MOXKPLOutput::kMaxLineLength - 1, 'x');
    EXPECT_EQ(_Captured.str(), cut + "\nnext -7\n");
}

// More threads than the table has lines, all in the middle of a line at once: the threads left
// without an entry write their text as it comes, and no text is lost.
TEST_F(MOXKPLOutputTest, ThreadsBeyondTheTableLoseNoText) {
    const int threads = MOXKPLOutput::kMaxPendingLines + 6;
    std::mutex mutex;
    std::condition_variable allStarted;
    int started = 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            const std::string mark = "<" + std::to_string(t); // one insertion, one piece
            MOXKPLOutput::GetOut() << mark.c_str();
            std::unique_lock<std::mutex> lock(mutex);
            if (++started == threads)
                allStarted.notify_all();
            // Acts as a barrier: no thread goes on to its newline until all have begun a line, so
            // every thread has a line open at the same moment.
            allStarted.wait(lock, [&] { return started == threads; });
            lock.unlock();
            MOXKPLOutput::GetOut() << ">"
                                   << "\n";
        });
    for (std::thread& writer : writers)
        writer.join();
    const std::string text = _Captured.str();
    int whole = 0;
    for (int t = 0; t < threads; ++t) {
        const std::string mark = "<" + std::to_string(t);
        EXPECT_NE(text.find(mark), std::string::npos) << t;
        // With ">\n" attached the mark is exact: "<1>" cannot match inside "<10>". Only threads
        // holding a table entry are sure to get their line out in one piece.
        whole += text.find(mark + ">\n") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(whole, MOXKPLOutput::kMaxPendingLines);
    EXPECT_EQ(std::count(text.begin(), text.end(), '<'), threads);
    EXPECT_EQ(std::count(text.begin(), text.end(), '>'), threads);
}

} // namespace
