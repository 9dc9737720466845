#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "toolkit/ctklist.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Rec : CSmartObject {
    Rec(int producer, int seq, std::atomic<int>* deaths) : producer(producer), seq(seq), deaths(deaths) {}
    ~Rec() override {
        if (deaths) ++*deaths;
    }
    int producer;
    int seq;
    std::atomic<int>* deaths;
};

using List = CTKList<Rec>;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(CTKList, FifoOrderAndAccessors) {
    std::atomic<int> deaths{0};
    CSmartPtr<List> list(new List);
    EXPECT_EQ(list->GetHead(), nullptr);
    EXPECT_EQ(list->GetAt(0), nullptr);
    for (int i = 0; i < 5; ++i) list->AddTail(new Rec(0, i, &deaths));
    EXPECT_EQ(list->GetCount(), 5);

    EXPECT_EQ(list->GetAt(0).Get(), list->GetHead().Get());
    EXPECT_EQ(list->GetAt(3)->seq, 3);
    EXPECT_EQ(list->GetAt(5), nullptr);
    EXPECT_EQ(list->GetAt(-1), nullptr);
    EXPECT_EQ(list->GetCount(), 5);  // the accessors leave the list as it was

    for (int i = 0; i < 5; ++i) {
        CSmartPtr<Rec> r = list->RemoveHead(0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->seq, i);
        EXPECT_EQ(r->GetRefCount(), 1);  // the list gave its reference away
        EXPECT_EQ(list->GetCount(), 4 - i);
    }
    const auto start = Clock::now();
    EXPECT_EQ(list->RemoveHead(0), nullptr);
    EXPECT_LT(MsSince(start), 1000);  // time-out 0 never waits
    EXPECT_EQ(deaths, 5);

    // Refilled after being emptied: head and tail links were reset properly.
    list->AddTail(new Rec(0, 7, &deaths));
    list->AddTail(new Rec(0, 8, &deaths));
    EXPECT_EQ(list->RemoveHead(0)->seq, 7);
    EXPECT_EQ(list->GetHead()->seq, 8);
}

TEST(CTKList, RemoveAllAndDestructionReleaseElements) {
    std::atomic<int> deaths{0};
    CSmartPtr<List> list(new List);
    for (int i = 0; i < 4; ++i) list->AddTail(new Rec(0, i, &deaths));
    CSmartPtr<Rec> kept = list->GetAt(2);
    list->RemoveAll();
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(list->GetHead(), nullptr);
    EXPECT_EQ(deaths, 3);  // the one we hold lives on
    EXPECT_EQ(kept->GetRefCount(), 1);

    list->AddTail(new Rec(0, 10, &deaths));
    list->AddTail(new Rec(0, 11, &deaths));
    list = nullptr;
    EXPECT_EQ(deaths, 5);
}

TEST(CTKList, TimedRemoveHeadOnEmptyListWaitsItsTimeOut) {
    CSmartPtr<List> list(new List);

    // Nothing signalled: one full wait, then NULL.
    auto start = Clock::now();
    EXPECT_EQ(list->RemoveHead(100), nullptr);
    EXPECT_GE(MsSince(start), 95);

    // An add taken without waiting leaves the event set. The stale signal wakes the next waiter
    // at once to an empty list; it must wait again rather than give up early.
    list->AddTail(new Rec(0, 0, nullptr));
    ASSERT_NE(list->RemoveHead(0), nullptr);
    start = Clock::now();
    EXPECT_EQ(list->RemoveHead(100), nullptr);
    EXPECT_GE(MsSince(start), 95);
    EXPECT_EQ(list->GetCount(), 0);
}

TEST(CTKListConcurrency, ElementAddedDuringWaitIsReturned) {
    CSmartPtr<List> list(new List);
    std::atomic<bool> waiting{false};
    CSmartPtr<Rec> got;
    long long waited = 0;
    std::thread consumer([&] {
        waiting = true;
        const auto start = Clock::now();
        got = list->RemoveHead(10000);
        waited = MsSince(start);
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    list->AddTail(new Rec(1, 42, nullptr));
    consumer.join();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->seq, 42);
    EXPECT_LT(waited, 5000);  // woken by the add, not by the time-out
    EXPECT_EQ(list->GetCount(), 0);
}

TEST(CTKListConcurrency, ProducersAndConsumersWithTimedRemoveHead) {
    constexpr int kProducers = 3;
    constexpr int kConsumers = 3;
    constexpr int kPerProducer = 2000;
    constexpr int kTotal = kProducers * kPerProducer;
    std::atomic<int> deaths{0};
    std::atomic<int> taken{0};
    CSmartPtr<List> list(new List);

    std::vector<std::vector<CSmartPtr<Rec>>> received(kConsumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            while (taken.load() < kTotal) {
                // Mix waiting and non-waiting consumers so that stale signals occur.
                CSmartPtr<Rec> r = list->RemoveHead(c == 0 ? 0 : 20);
                if (r == nullptr) continue;
                received[static_cast<std::size_t>(c)].push_back(r);
                ++taken;
            }
        });
    }
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                list->AddTail(new Rec(p, i, &deaths));
                if (i % 256 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (auto& t : threads) t.join();

    // Every element came out exactly once, and each consumer saw each producer's elements in
    // the order they were added.
    std::vector<std::vector<int>> seen(kProducers, std::vector<int>(kPerProducer, 0));
    for (const auto& mine : received) {
        std::vector<int> last(kProducers, -1);
        for (const auto& r : mine) {
            EXPECT_GT(r->seq, last[static_cast<std::size_t>(r->producer)]);
            last[static_cast<std::size_t>(r->producer)] = r->seq;
            ++seen[static_cast<std::size_t>(r->producer)][static_cast<std::size_t>(r->seq)];
        }
    }
    for (int p = 0; p < kProducers; ++p)
        for (int i = 0; i < kPerProducer; ++i)
            ASSERT_EQ(seen[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)], 1);
    EXPECT_EQ(list->GetCount(), 0);
    received.clear();
    EXPECT_EQ(deaths, kTotal);
}

}  // namespace
