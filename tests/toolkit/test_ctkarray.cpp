/*
 * Tests for CTKArray holding reference-counted Items: growth keeps order and reference counts,
 * out-of-range indexes are refused with TKARRAY_W_INDEX and one syslog warning per call, RemoveAll
 * empties the array and leaves it usable, arrays nest, and many threads can add to one array at
 * once. Each Item bumps a shared atomic counter when destroyed, so every test can check exactly
 * how many elements were released and when.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/syslogsink.h"
#include "toolkit/ctkarray.h"

namespace {

// The destructor counts itself in deaths; a null counter is allowed, as the nested-array test
// passes nullptr.
struct Item : CSmartObject {
    Item(int v, std::atomic<int>* deaths) : v(v), deaths(deaths) {}
    ~Item() override {
        if (deaths) ++*deaths;
    }
    int v;
    std::atomic<int>* deaths;
};

using Array = CTKArray<Item>;

TEST(CTKArray, GrowsKeepingOrderAndReferences) {
    // 128 grows at the 129th add; 0 and -5 mean a grow step of 1, so every add grows.
    for (int initial : {128, 0, -5, 3}) {
        std::atomic<int> deaths{0};
        CSmartPtr<Array> arr(new Array(initial, TRUE));
        const int n = 400;
        // Add returns 0 on success, so each of the 400 adds, including those that force a grow,
        // must succeed.
        for (int i = 0; i < n; ++i) ASSERT_EQ(arr->Add(new Item(i, &deaths)), 0u) << initial;
        ASSERT_EQ(arr->GetCount(), n);
        EXPECT_EQ(arr->GetCountNoLock(), n);
        for (int i = 0; i < n; ++i) {
            CSmartPtr<Item> e = arr->GetAt(i);
            ASSERT_EQ(e->v, i) << "initial " << initial;
            EXPECT_EQ(e->GetRefCount(), 2);  // the array's own and ours: growth leaked none
        }
        EXPECT_EQ(deaths, 0);
        // Dropping our only reference destroys the array, so deaths going from 0 to n proves each
        // element was released exactly once.
        arr = nullptr;  // destroying the array releases each element once
        EXPECT_EQ(deaths, n) << initial;
    }
}

TEST(CTKArray, IndexErrorsAreReportedNotActedOn) {
    std::atomic<int> deaths{0};
    CSmartPtr<Array> arr(new Array(4, FALSE));
    for (int i = 0; i < 3; ++i) arr->Add(new Item(i, &deaths));

    // A sentinel element in out shows whether a refused Get wrote to the out pointer.
    CSmartPtr<Item> out(new Item(-1, &deaths));
    Item* const before = out;
    CCapturingSyslogSink sink;
    // -1 is negative, 3 equals the count, 4 equals the initial size of 4, and 1000 is far past
    // both; all must be refused alike.
    for (int bad : {-1, 3, 4, 1000}) {
        sink.Clear();
        EXPECT_EQ(arr->Get(bad, out), TKARRAY_W_INDEX) << bad;
        EXPECT_EQ(arr->GetNoLock(bad, out), TKARRAY_W_INDEX) << bad;
        EXPECT_EQ(out, before) << "out pointer must be untouched, index " << bad;
        // The refused element is released by the array, so deaths rises by one for each of the
        // four bad indexes.
        EXPECT_EQ(arr->SetAt(bad, new Item(99, &deaths)), TKARRAY_W_INDEX) << bad;
        // GetAt has no status return, so it reports a bad index by throwing the DWORD code.
        try {
            arr->GetAt(bad);
            ADD_FAILURE() << "GetAt(" << bad << ") returned";
        } catch (DWORD code) {
            EXPECT_EQ(code, TKARRAY_W_INDEX);
        }
        // Every refused access writes one warning naming the index and the count.
        const auto records = sink.Records();
        // Four calls were made for this index (Get, GetNoLock, SetAt and GetAt), hence four
        // records.
        ASSERT_EQ(records.size(), 4u) << bad;
        const std::string text =
            "Array index specified was " + std::to_string(bad) + ", but there are only 3 elements in the array.";
        for (const auto& r : records) {
            EXPECT_EQ(r.ident, "ToolKit");
            EXPECT_EQ(r.priority, SYSLOG_WARNING);
            EXPECT_EQ(r.text.rfind("tkarrayimpl(", 0), 0u) << r.text;
            EXPECT_NE(r.text.find("event 0x80000069: " + text), std::string::npos) << r.text;
        }
    }
    sink.Clear();
    EXPECT_EQ(arr->GetCount(), 3);  // SetAt at count did not append
    EXPECT_EQ(deaths, 4);           // the refused SetAt elements were released, nothing else

    // SetAt replaces: the old element goes, the new one is there.
    ASSERT_EQ(arr->SetAt(1, new Item(11, &deaths)), 0u);
    // Replacing index 1 releases its old element: 4 refused SetAt elements plus this one give 5.
    EXPECT_EQ(deaths, 5);
    ASSERT_EQ(arr->Get(1, out), 0u);
    EXPECT_EQ(out->v, 11);
    EXPECT_TRUE(sink.Records().empty());  // successful accesses write nothing
}

TEST(CTKArray, RemoveAllReleasesAndStaysUsable) {
    std::atomic<int> deaths{0};
    CSmartPtr<Array> arr(new Array(2, TRUE));
    for (int i = 0; i < 5; ++i) arr->Add(new Item(i, &deaths));
    // Holding element 4 keeps it alive through RemoveAll, so only 4 of the 5 are destroyed and its
    // count drops to our single reference.
    CSmartPtr<Item> kept = arr->GetAt(4);
    arr->RemoveAll();
    EXPECT_EQ(arr->GetCount(), 0);
    EXPECT_EQ(deaths, 4);  // the one we still hold survives
    EXPECT_EQ(kept->GetRefCount(), 1);
    CSmartPtr<Item> out;
    EXPECT_EQ(arr->Get(0, out), TKARRAY_W_INDEX);
    // With a grow step of 2, five new adds must still work after RemoveAll.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(arr->Add(new Item(10 + i, &deaths)), 0u);
    EXPECT_EQ(arr->GetAt(4)->v, 14);
}

TEST(CTKArray, NestsAsArrayOfArrays) {
    CSmartPtr<CTKArray<Array>> table(new CTKArray<Array>(1, TRUE));
    for (int c = 0; c < 3; ++c) table->Add(new Array(128, TRUE));
    for (int c = 0; c < 3; ++c) table->GetAt(c)->Add(new Item(c * 10, nullptr));
    EXPECT_EQ(table->GetCount(), 3);
    EXPECT_EQ(table->GetAt(2)->GetAt(0)->v, 20);
}

TEST(CTKArrayConcurrency, LockedArrayTakesAddsFromManyThreads) {
    std::atomic<int> deaths{0};
    CSmartPtr<Array> arr(new Array(8, TRUE));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                ASSERT_EQ(arr->Add(new Item(t * 1000 + i, &deaths)), 0u);
                CSmartPtr<Item> e;
                // Nothing removes elements here, so GetCount() - 1 is always in range even while
                // other threads keep adding.
                ASSERT_EQ(arr->Get(arr->GetCount() - 1, e), 0u);
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(arr->GetCount(), 1200);
    // Each thread's elements kept their relative order.
    std::vector<int> last(4, -1);
    // v / 1000 is the thread and v % 1000 its add sequence; each value must exceed the last one
    // seen for the same thread.
    for (int i = 0; i < 1200; ++i) {
        const int v = arr->GetAt(i)->v;
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
    arr = nullptr;
    EXPECT_EQ(deaths, 1200);
}

}  // namespace
