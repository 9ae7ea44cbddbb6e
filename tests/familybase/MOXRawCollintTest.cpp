/*
 * Checks that an integer collection stays usable when memory is refused: a failed append changes
 * nothing, while a failed copy or assignment leaves the target empty. Entries are numbered from 1.
 */
#include "MOXRawCollint.h"
#include "FailingNothrowRequests.h"

#include <gtest/gtest.h>

namespace {

using FailingNothrowRequests::Disarm;
using FailingNothrowRequests::FailNth;
using FailingNothrowRequests::Failures;

MOXRawCollint Counting(int count) {
    MOXRawCollint values(0);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(values.Append(10 * i), 0);
    return values;
}

TEST(MOXRawCollint, AFailedAppendReportsAndLeavesTheCollectionAsItWas) {
    MOXRawCollint values(0);
    int failures = 0;
    for (int i = 0; i < 100; ++i) {
        // Only a request for storage can fail, so an append that finds room left still succeeds
        // while the failure is armed.
        FailNth(1);
        const int failed = values.Append(i);
        Disarm();
        EXPECT_EQ(failed, Failures()) << i;
        failures += failed;
        if (failed) {
            ASSERT_EQ(values.Append(i), 0) << i;
        }
    }
    EXPECT_GT(failures, 2); // each growth of the storage
    ASSERT_EQ(values.Size(), 100);
    for (int i = 1; i <= 100; ++i)
        EXPECT_EQ(values[i], i - 1);
}

TEST(MOXRawCollint, CopiesAreEqualOrEmptyWithoutMemory) {
    const MOXRawCollint original = Counting(37);
    MOXRawCollint copy(original);
    ASSERT_EQ(copy.Size(), 37);
    for (int i = 1; i <= 37; ++i)
        EXPECT_EQ(copy[i], original[i]);
    // Writing to the copy must not reach the original, which proves that they do not share
    // storage.
    copy[1] = -5;
    EXPECT_EQ(original[1], 0);

    FailNth(1);
    MOXRawCollint failedCopy(original);
    Disarm();
    EXPECT_EQ(failedCopy.Size(), 0);

    MOXRawCollint target = Counting(3);
    FailNth(1);
    target = original; // needs room for 37 entries
    Disarm();
    EXPECT_EQ(target.Size(), 0);
    target = original;
    EXPECT_EQ(target.Size(), 37);
    // Entry 37 was appended with i = 36, hence 360.
    EXPECT_EQ(target[37], 360);
    const MOXRawCollint& same = target;
    // Self-assignment must keep all 37 entries.
    target = same;
    EXPECT_EQ(target.Size(), 37);
}

} // namespace
