/*
 * Tests the thread, event and mutex wrappers: CThread's start and join rules, a detached start
 * through BeginThread, and CMutex's recursive ownership, release only by its owner, and the report
 * of a holder that ended without releasing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/thread.h"

namespace {

TEST(Thread, StartJoinAndTimedJoin) {
    std::atomic<int> runs{0};
    CThread t;
    EXPECT_FALSE(t.IsJoinable());
    // Start takes a function that receives the void* argument, so captureless lambdas are passed
    // and state goes through the pointer.
    ASSERT_EQ(t.Start([](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }, &runs), 0);
    EXPECT_TRUE(t.IsJoinable());
    // While a thread is still joinable, a second Start returns EBUSY.
    EXPECT_EQ(t.Start([](void*) {}, nullptr), EBUSY);
    EXPECT_EQ(t.Join(), 0);
    EXPECT_FALSE(t.IsJoinable());
    EXPECT_EQ(runs.load(), 1);

    CEvent release;
    CThread slow;
    ASSERT_EQ(slow.Start([](void* p) { static_cast<CEvent*>(p)->Wait(INFINITE); }, &release), 0);
    // A JoinFor that times out returns false and leaves the thread joinable, so a join is still
    // owed.
    EXPECT_FALSE(slow.JoinFor(30));  // still running: stays joinable
    EXPECT_TRUE(slow.IsJoinable());
    release.Set();
    EXPECT_TRUE(slow.JoinFor(10000));
    EXPECT_FALSE(slow.IsJoinable());
}

TEST(Thread, DetachedStartAndBestEffortPriority) {
    struct Ctx {
        CEvent done;
        bool raised = false;
    } ctx;
    ASSERT_EQ(BeginThread(
                  [](void* p) {
                      auto* c = static_cast<Ctx*>(p);
                      c->raised = SetCurrentThreadTimeCritical();  // either outcome is fine
                      c->done.Set();
                  },
                  &ctx),
              0);
    EXPECT_EQ(ctx.done.Wait(10000), WAIT_OBJECT_0);
    // A null function returns EINVAL.
    EXPECT_EQ(BeginThread(nullptr, nullptr), EINVAL);
}

TEST(Mutex, RecursiveOwnedAndAbandoned) {
    CMutex m;
    EXPECT_EQ(m.Wait(), WAIT_OBJECT_0);
    EXPECT_EQ(m.Wait(), WAIT_OBJECT_0);  // the owner may wait again
    EXPECT_TRUE(m.Release());
    CThread other;
    BOOL releasedByOther = TRUE;
    struct Args {
        CMutex* m;
        BOOL* result;
    } args{&m, &releasedByOther};
    ASSERT_EQ(other.Start(
                  [](void* p) {
                      auto* a = static_cast<Args*>(p);
                      *a->result = a->m->Release();  // not the owner
                  },
                  &args),
              0);
    other.Join();
    EXPECT_FALSE(releasedByOther);
    EXPECT_TRUE(m.Release());
    EXPECT_FALSE(m.Release());  // no longer held
    // A null handle gives FALSE.
    EXPECT_FALSE(ReleaseMutex(nullptr));

    // A holder that ends without releasing: the next wait acquires it and says so, later waits
    // are normal again.
    CThread quitter;
    ASSERT_EQ(quitter.Start([](void* p) { static_cast<CMutex*>(p)->Wait(); }, &m), 0);
    quitter.Join();
    // WAIT_ABANDONED still means the caller now owns the mutex, so a Release must follow.
    EXPECT_EQ(m.Wait(), WAIT_ABANDONED);
    EXPECT_TRUE(m.Release());
    EXPECT_EQ(m.Wait(), WAIT_OBJECT_0);
    EXPECT_TRUE(m.Release());
}

}  // namespace
