#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "toolkit/smartobject.h"

namespace {

struct Tracked : CSmartObject {
    explicit Tracked(std::atomic<int>* deaths) : deaths(deaths) {}
    ~Tracked() override { ++*deaths; }
    std::atomic<int>* deaths;
};

TEST(SmartObject, ReferenceRules) {
    std::atomic<int> deaths{0};
    auto* obj = new Tracked(&deaths);
    {
        CSmartPtr<Tracked> a(obj);
        EXPECT_EQ(obj->GetRefCount(), 1);
        {
            CSmartPtr<Tracked> b(a);
            EXPECT_EQ(obj->GetRefCount(), 2);
            b = obj;  // the pointer it already holds: no change
            EXPECT_EQ(obj->GetRefCount(), 2);
            b = b;  // self-assignment: no change
            EXPECT_EQ(obj->GetRefCount(), 2);
            a = b;  // other handle, same object: release then re-take
            EXPECT_EQ(obj->GetRefCount(), 2);
        }
        EXPECT_EQ(obj->GetRefCount(), 1);
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(SmartObject, ReleaseAtZeroAndCopiesStartAtZero) {
    std::atomic<int> deaths{0};
    Tracked onStack(&deaths);
    onStack.Release();  // nobody holds it: nothing happens
    EXPECT_EQ(onStack.GetRefCount(), 0);
    EXPECT_EQ(deaths, 0);

    auto* held = new Tracked(&deaths);
    CSmartPtr<Tracked> h(held);
    h->AddRef();
    Tracked copy(*held);
    EXPECT_EQ(copy.GetRefCount(), 0);
    held->Release();
}

TEST(SmartObject, NullHandle) {
    CSmartPtr<Tracked> n;
    EXPECT_TRUE(n == nullptr);
    CSmartPtr<Tracked> m(n);
    m = n;
    m = static_cast<Tracked*>(nullptr);
    EXPECT_TRUE(m == nullptr);
}

// The callers test handles against NULL and 0 as well as nullptr, on either side, and compare
// handles with raw pointers (const or not, of a derived type) and with each other; every form
// must compile unambiguously and compare the raw pointers.
struct DerivedTracked : Tracked {
    using Tracked::Tracked;
};

TEST(SmartObject, ComparesWithNullZeroPointersAndHandles) {
    std::atomic<int> deaths{0};
    CSmartPtr<Tracked> empty;
    auto* raw = new DerivedTracked(&deaths);
    CSmartPtr<Tracked> held(raw);
    CSmartPtr<Tracked> same(held);
    Tracked* plain = raw;
    const Tracked* constant = raw;

    EXPECT_TRUE(empty == NULL);
    EXPECT_TRUE(NULL == empty);
    EXPECT_TRUE(empty == 0);
    EXPECT_TRUE(0 == empty);
    EXPECT_FALSE(empty != NULL);
    EXPECT_FALSE(empty != 0);
    EXPECT_TRUE(held != NULL);
    EXPECT_TRUE(NULL != held);
    EXPECT_TRUE(held != 0);
    EXPECT_FALSE(held == nullptr);
    EXPECT_TRUE(nullptr != held);

    EXPECT_TRUE(held == plain);
    EXPECT_TRUE(plain == held);
    EXPECT_TRUE(held == constant);
    EXPECT_TRUE(held == raw);
    EXPECT_TRUE(held == same);
    EXPECT_FALSE(held != same);
    EXPECT_TRUE(held != empty);
    EXPECT_FALSE(empty == plain);
    EXPECT_TRUE(!empty);
    EXPECT_TRUE(held && !empty);

    empty = NULL;
    empty = 0;
    EXPECT_EQ(raw->GetRefCount(), 2);
    held = NULL;
    same = 0;
    EXPECT_EQ(deaths, 1);
}

TEST(SmartObjectConcurrency, CopiesAndDropsOnManyThreads) {
    std::atomic<int> deaths{0};
    CSmartPtr<Tracked> root(new Tracked(&deaths));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&root] {
            for (int i = 0; i < 20000; ++i) {
                CSmartPtr<Tracked> local(root.Get());
                CSmartPtr<Tracked> other(local);
                other = local;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(root->GetRefCount(), 1);
    EXPECT_EQ(deaths, 0);
    root = static_cast<Tracked*>(nullptr);
    EXPECT_EQ(deaths, 1);
}

TEST(ScopedLocks, ReenterAndNull) {
    CRITICAL_SECTION cs;
    {
        CLockUnlock a(&cs);
        CCriticalSectionLock b(&cs);  // same thread may enter again
        CLockUnlock none(nullptr);
        CCriticalSectionLock none2(nullptr);
    }
    std::thread other([&cs] {
        EXPECT_TRUE(cs.TryEnter());  // fully left by the scopes above
        cs.Leave();
    });
    other.join();
}

}  // namespace

#include "platform/syslogsink.h"
#include "platform/thread.h"

namespace {

TEST(MutexLock, HoldsForTheScopeAndReportsAFailedRelease) {
    CMutex m;
    {
        CMutexLockUnlock outer(&m);
        CMutexLockUnlock inner(&m);  // the owner may take it again
        CMutexLockUnlock none(nullptr);
        CThread other;
        BOOL released = TRUE;
        struct Args {
            CMutex* m;
            BOOL* released;
        } args{&m, &released};
        ASSERT_EQ(other.Start(
                      [](void* p) {
                          auto* a = static_cast<Args*>(p);
                          *a->released = a->m->Release();
                      },
                      &args),
                  0);
        other.Join();
        EXPECT_FALSE(released);  // held by this thread, not the other
    }
    EXPECT_FALSE(m.Release());  // both scopes released it

    // A release that fails (the mutex was already released by hand) is reported, not thrown.
    CCapturingSyslogSink sink;
    {
        CMutexLockUnlock lock(&m);
        m.Release();
    }
    const auto records = sink.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ident, "ToolKit");
    EXPECT_EQ(records[0].priority, SYSLOG_ERR);
    EXPECT_EQ(records[0].text.rfind("lockunlock(", 0), 0u);
    EXPECT_NE(records[0].text.find("event 0xC0000048"), std::string::npos);
}

TEST(MutexLock, AbandonedMutexCountsAsAcquired) {
    CMutex m;
    CThread quitter;
    ASSERT_EQ(quitter.Start([](void* p) { static_cast<CMutex*>(p)->Wait(); }, &m), 0);
    quitter.Join();
    CCapturingSyslogSink sink;
    {
        CMutexLockUnlock lock(&m);  // no throw
    }
    EXPECT_TRUE(sink.Records().empty());
    EXPECT_FALSE(m.Release());  // the scope released what it acquired
}

}  // namespace
