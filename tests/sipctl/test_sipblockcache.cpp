// The memory kept for dialogs and transactions: bounded, handed out again, and an object made in
// kept memory starts as a new one.
#include <memory>
#include <set>

#include "sipctl/sipblockcache.h"
#include "sipctltest.h"

using namespace sipctltest;

namespace {

struct Block {
    char bytes[200];
};
using Cache = SIPBlockCache<Block, 2>;

TEST(BlockCache, KeepsAtMostItsBoundAndHandsKeptBlocksOutAgain) {
    ASSERT_EQ(0u, Cache::Kept());
    void* a = Cache::Take(sizeof(Block));
    void* b = Cache::Take(sizeof(Block));
    void* c = Cache::Take(sizeof(Block));
    ASSERT_TRUE(a && b && c);
    Cache::Give(a, sizeof(Block));
    Cache::Give(b, sizeof(Block));
    Cache::Give(c, sizeof(Block));  // past the bound: back to the heap
    EXPECT_EQ(2u, Cache::Kept());

    // A block of another size (a derived class) is neither taken from nor given to the cache.
    void* other = Cache::Take(sizeof(Block) + 8);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(2u, Cache::Kept());
    Cache::Give(other, sizeof(Block) + 8);
    EXPECT_EQ(2u, Cache::Kept());

    const std::set<void*> kept{a, b};
    void* again1 = Cache::Take(sizeof(Block));
    void* again2 = Cache::Take(sizeof(Block));
    EXPECT_EQ(kept, (std::set<void*>{again1, again2}));
    EXPECT_EQ(0u, Cache::Kept());
    Cache::Give(again1, sizeof(Block));
    Cache::Give(again2, sizeof(Block));
}

TEST(BlockCache, TransactionMadeInKeptMemoryStartsNew) {
    SendRecorder r;
    SIPTransaction* used = NewTransaction(r);
    SIPMessage invite;
    ASSERT_TRUE(Decode(Crlf(
        "INVITE sip:bob@127.0.0.1:5070 SIP/2.0\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-kept-1\n"
        "From: <sip:alice@127.0.0.1:5999>;tag=a1\n"
        "To: <sip:bob@127.0.0.1:5070>\n"
        "Call-ID: kept@127.0.0.1\n"
        "CSeq: 3 INVITE\n"
        "Content-Length: 0\n\n"),
                       invite));
    ASSERT_EQ(0, used->SendMessage(&invite, "127.0.0.1", 5070));
    ASSERT_EQ(SIP_TS_CALLING, used->GetState());
    delete used;

    std::unique_ptr<SIPTransaction> fresh(NewTransaction(r));
    EXPECT_EQ(SIP_TS_IDLE, fresh->GetState());
    EXPECT_EQ(0u, fresh->GetSendCount());
    EXPECT_STREQ("", fresh->GetLastSent());
    EXPECT_STREQ("", fresh->GetCallID());
    EXPECT_STREQ("", fresh->GetRequest().GetCallID().GetValue());
}

}  // namespace
