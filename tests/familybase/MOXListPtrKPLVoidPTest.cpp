/*
 * Sorts lists of pointers to keyed records and checks order, completeness and repeatability, then
 * checks appending when memory runs out. Sorted builds a list, arms the failure of the next
 * nothrow request if asked, sorts, disarms and returns the entries, so one set of inputs can go
 * through both the scratch merge and the in-place merge. The failure switch is shared state: it
 * has to be disarmed before its count is read and before other work goes on.
 */
#include "MOXListPtrKPLVoidP.h"
#include "FailingNothrowRequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

struct Keyed {
    double key;
};

// The ordering used to number equations: a NaN difference counts as "before" both ways.
int CompareKeys(void* a, void* b) {
    if (a == nullptr || b == nullptr)
        return 0;
    // For keys a = 3 and b = 1, d is -2 and the result is 1, so a goes after b. A NaN makes d < 0
    // false and d != 0 true, which gives -1 whichever way round the two are passed.
    const double d = static_cast<Keyed*>(b)->key - static_cast<Keyed*>(a)->key;
    if (d < 0)
        return 1;
    if (d != 0)
        return -1;
    return 0;
}

// The sorted entries; `withoutScratch` denies the sort its scratch array, so that it merges in
// place.
std::vector<void*> Sorted(std::vector<Keyed>& records, const std::vector<int>& initialOrder,
                          bool withoutScratch = false) {
    MOXListPtrKPLVoidP list(0);
    // A negative index stands for a null entry in the list.
    for (int index : initialOrder)
        list.Append(index < 0 ? nullptr : &records[static_cast<size_t>(index)]);
    // Armed only after the appends, so that the request that fails is the sort's own and not one
    // for the list's storage.
    if (withoutScratch)
        FailingNothrowRequests::FailNth(1);
    list.QuickSort(CompareKeys);
    FailingNothrowRequests::Disarm();
    const long failures = FailingNothrowRequests::Failures();
    // A list of zero or one entry is not required to ask for scratch, so the failure count is
    // checked only for longer ones.
    if (withoutScratch && list.Size() > 1 && FailingNothrowRequests::FailuresTakeEffect()) {
        EXPECT_EQ(failures, 1);
    }
    std::vector<void*> result;
    for (int i = 1; i <= list.Size(); ++i)
        result.push_back(list[i]);
    return result;
}

std::vector<int> Identity(size_t count) {
    std::vector<int> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = static_cast<int>(i);
    return order;
}

// Compares as multisets of pointers, so repeated null entries must also come back in the same
// number.
bool IsPermutationOf(const std::vector<void*>& result, std::vector<Keyed>& records,
                     const std::vector<int>& initialOrder) {
    std::vector<void*> expected;
    for (int index : initialOrder)
        expected.push_back(index < 0 ? nullptr : &records[static_cast<size_t>(index)]);
    return std::is_permutation(result.begin(), result.end(), expected.begin(), expected.end());
}

struct SortCase {
    const char* name;
    std::vector<double> keys;
};

// Keys are multiples of 0.25 from -3.0 up; 40 distinct values reach 0.25 * 39 - 3.0 = 6.75, so 777
// records must share keys. The fixed seed gives the same keys in each run.
std::vector<double> RandomKeys(int count, int distinct, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, distinct - 1);
    std::vector<double> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(0.25 * value(random) - 3.0);
    return keys;
}

TEST(MOXListPtrKPLVoidP, QuickSortPutsKeysInIncreasingOrder) {
    std::vector<double> descending;
    for (int i = 0; i < 1000; ++i)
        descending.push_back(-0.5 * i);
    const std::vector<SortCase> cases = {
        {"empty", {}},
        {"single", {4.0}},
        {"two reversed", {2.0, 1.0}},
        {"odd length", {5.0, -1.0, 3.0, 3.0, 0.0, 7.0, -2.0}},
        {"descending", descending},
        {"random with ties", RandomKeys(777, 40, 3)},
        {"random distinct", RandomKeys(513, 1 << 20, 4)},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Keyed> records;
        for (double key : c.keys)
            records.push_back({key});
        const std::vector<int> order = Identity(records.size());
        const std::vector<void*> result = Sorted(records, order);
        ASSERT_TRUE(IsPermutationOf(result, records, order));
        for (size_t i = 1; i < result.size(); ++i)
            EXPECT_LE(static_cast<Keyed*>(result[i - 1])->key, static_cast<Keyed*>(result[i])->key);
        // Both merges are stable: ties keep their order, so the results are the same.
        EXPECT_EQ(Sorted(records, order, true), result);
    }
}

TEST(MOXListPtrKPLVoidP, QuickSortWithNaNKeysIsSafeAndDeterministic) {
    std::mt19937 random(9);
    std::uniform_real_distribution<double> uniform(-10.0, 10.0);
    std::vector<Keyed> records;
    // Every fifth key, 400 in all, is NaN; the others are rounded down to whole numbers from -10
    // to 9, so ties are frequent too. Such keys have no consistent order, so the test asks only
    // for a permutation that repeats exactly.
    for (int i = 0; i < 2000; ++i)
        records.push_back({i % 5 == 0 ? std::nan("") : std::floor(uniform(random))});
    std::vector<int> order = Identity(records.size());
    std::shuffle(order.begin(), order.end(), random);
    order.insert(order.begin() + 100, -1); // null entries compare as ties
    order.push_back(-1);
    for (bool withoutScratch : {false, true}) {
        const std::vector<void*> first = Sorted(records, order, withoutScratch);
        const std::vector<void*> second = Sorted(records, order, withoutScratch);
        EXPECT_TRUE(IsPermutationOf(first, records, order)) << withoutScratch;
        EXPECT_EQ(first, second) << withoutScratch;
    }
}

TEST(MOXListPtrKPLVoidP, AFailedAppendReportsAndLeavesTheListAsItWas) {
    int items[40];
    MOXListPtrKPLVoidP list(0);
    for (int i = 0; i < 40; ++i) {
        // Every request fails: the list grows only where its storage has room left.
        FailingNothrowRequests::FailNth(1);
        const int size = list.Size();
        const int failed = list.Append(&items[i]);
        FailingNothrowRequests::Disarm();
        // Append returns 1 on failure and 0 on success, which must match the number of requests
        // that were refused.
        EXPECT_EQ(failed, FailingNothrowRequests::Failures()) << i;
        ASSERT_EQ(list.Size(), size + (failed ? 0 : 1));
        if (failed) {
            // The same item is appended again with memory available, so the list ends up with all
            // 40 items in order and none twice.
            ASSERT_EQ(list.Append(&items[i]), 0) << i;
        }
    }
    ASSERT_EQ(list.Size(), 40);
    for (int i = 1; i <= 40; ++i)
        EXPECT_EQ(list[i], &items[i - 1]);
    list.RemoveAll();
    EXPECT_EQ(list.Size(), 0);
}

} // namespace
