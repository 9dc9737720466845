#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/ctkcache.h"

namespace {

struct Value : CSmartObject {
    Value(int v, std::atomic<int>* deaths) : v(v), deaths(deaths) {}
    ~Value() override {
        if (deaths) ++*deaths;
    }
    int v;
    std::atomic<int>* deaths;
};

using Cache = CTKCache<Value>;

TEST(CTKCache, BucketCountAndHash) {
    struct Case {
        int requested;
        const char* key;
        int bucket;
    };
    const Case cases[] = {
        {128, "abc", 38},  // 97 + 98 + 99 = 294
        {0, "abc", 38},    // 15 or less becomes 128
        {15, "abc", 38},
        {-1, "abc", 38},
        {16, "abc", 294 % 16},
        {128, "", 0},
        {128, "\xff\xff", (255 * 2) % 128},  // high bytes count as 128..255, never negative
        {17, "\x80\x81\xfe", (0x80 + 0x81 + 0xfe) % 17},
    };
    for (const Case& c : cases) {
        CSmartPtr<Cache> cache(new Cache(c.requested, FALSE));
        EXPECT_EQ(cache->Hash(c.key), c.bucket) << "buckets " << c.requested << " key " << c.key;
    }
}

TEST(CTKCache, AddLookupReplaceAndRemoveAll) {
    std::atomic<int> deaths{0};
    CSmartPtr<Cache> cache(new Cache(128, TRUE));

    CSmartPtr<Value> out(new Value(-1, nullptr));
    Value* const sentinel = out;
    EXPECT_FALSE(cache->Lookup("missing", out));
    EXPECT_EQ(out, sentinel);  // a miss leaves the out pointer alone

    // ab and ba share a bucket; case matters; high bytes are fine as keys.
    const char* keys[] = {"ab", "ba", "AB", "k\xe9y"};
    for (int i = 0; i < 4; ++i) cache->Add(keys[i], new Value(i, &deaths));
    ASSERT_EQ(cache->Hash("ab"), cache->Hash("ba"));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(cache->Lookup(keys[i], out)) << keys[i];
        EXPECT_EQ(out->v, i) << keys[i];
    }
    EXPECT_FALSE(cache->Lookup("Ab", out));

    // Replacing a value releases the old one; the handle the caller holds keeps it alive.
    CSmartPtr<Value> first;
    ASSERT_TRUE(cache->Lookup("ab", first));
    cache->Add("ab", new Value(10, &deaths));
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(first->GetRefCount(), 1);  // only ours is left
    first = nullptr;
    EXPECT_EQ(deaths, 1);
    ASSERT_TRUE(cache->Lookup("ab", out));
    EXPECT_EQ(out->v, 10);
    out = nullptr;

    // RemoveAll drops every value and the cache stays usable.
    cache->RemoveAll();
    EXPECT_EQ(deaths, 5);
    for (const char* k : keys) EXPECT_FALSE(cache->Lookup(k, out)) << k;
    cache->Add("ab", new Value(20, &deaths));
    ASSERT_TRUE(cache->Lookup("ab", out));
    EXPECT_EQ(out->v, 20);

    // Destroying the cache releases what it still holds.
    out = nullptr;
    cache = nullptr;
    EXPECT_EQ(deaths, 6);
}

TEST(CTKCacheConcurrency, ReadersAndWritersShareALockedCache) {
    std::atomic<int> deaths{0};
    CSmartPtr<Cache> cache(new Cache(16, TRUE));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string key = "key" + std::to_string(i % 50);
                cache->Add(key.c_str(), new Value(i % 50, &deaths));
                CSmartPtr<Value> v;
                if (cache->Lookup(key.c_str(), v)) {
                    EXPECT_EQ(v->v, i % 50);
                }
                if (t == 0 && i % 100 == 99) cache->RemoveAll();
            }
        });
    }
    for (auto& th : threads) th.join();
    cache = nullptr;
    EXPECT_EQ(deaths, 4 * 500);
}

}  // namespace
