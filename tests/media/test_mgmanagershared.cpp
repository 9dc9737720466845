// The manager's shared receive paths without sockets: the single-port table, and control
// packets, which reach only the connection of the address and port they come from.
#include <gtest/gtest.h>

#include "media/cmgmanager.h"
#include "media/mgaggregatedformat.h"
#include "mgtestutil.h"

using namespace mgtest;

namespace {

TEST(MGManagerShared, SinglePortBindingsNewestFirstAndRemovedOneAtATime) {
    CSmartPtr<CMGManager> manager(new CMGManager(4));
    const DWORD peer = Address("10.0.0.5");
    auto find = [&](WORD port, DWORD* kind = nullptr) -> int {
        DWORD k = 9;
        WORD line = 0xFFFF;
        if (manager->FindSinglePortBinding(peer, port, &k, &line) != 0) return -1;
        if (kind) *kind = k;
        return line;
    };
    EXPECT_EQ(manager->AddSinglePortBinding(1, "not an address", 4000, 4002), 1u);
    EXPECT_EQ(manager->AddSinglePortBinding(1, nullptr, 4000, 4002), 1u);
    ASSERT_EQ(manager->AddSinglePortBinding(1, "10.0.0.5", 4000, 4002), 0u);
    DWORD kind = 9;
    EXPECT_EQ(find(4000, &kind), 1);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(find(4002, &kind), 1);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(find(4004), -1);
    EXPECT_EQ(manager->FindSinglePortBinding(Address("10.0.0.6"), 4000, &kind, nullptr), 1u);

    // A later binding of the same address and port is found first; the earlier one stays.
    ASSERT_EQ(manager->AddSinglePortBinding(2, "10.0.0.5", 4000, 4006), 0u);
    EXPECT_EQ(find(4000), 2);
    EXPECT_EQ(manager->RemoveSinglePortBinding(2, 0), 0u);
    EXPECT_EQ(find(4000), 1);

    // A line started twice without a stop has two RTP bindings: a removal takes one.
    ASSERT_EQ(manager->AddSinglePortBinding(1, "10.0.0.5", 4008, 4010), 0u);
    EXPECT_EQ(manager->RemoveSinglePortBinding(1, 0), 0u);
    EXPECT_EQ(manager->RemoveSinglePortBinding(1, 0), 0u);
    EXPECT_EQ(manager->RemoveSinglePortBinding(1, 0), 1u);
    EXPECT_EQ(find(4000), -1);
    EXPECT_EQ(find(4008), -1);
    EXPECT_EQ(find(4002), 1);  // the T.38 bindings are still there
}

TEST(MGManagerShared, ControlPacketsReachOnlyTheConnectionTheyComeFrom) {
    CSmartPtr<CMGManager> manager(new CMGManager(1));
    CMGConnection* connection = manager->AddConnection("10.1.1.1", 4000, 1, 0);
    ASSERT_NE(connection, nullptr);
    // The manager's clock is 0 before Start: an echoed time of -256 samples gives 256.
    auto control = [](DWORD echoed, DWORD delay) {
        Bytes p(MGFormat::kControlPacketLength);
        MGFormat::WriteControlPacket(p.data(), MGFormat::ControlPacket{1234, echoed, delay});
        return p;
    };
    const Bytes measured = control(0xFFFFFF00, 16);
    struct Case {
        const char* what;
        Bytes packet;
        const char* address;
        WORD port;
        DWORD result;
        LONG mean;
    } cases[] = {
        {"12 bytes", Bytes(measured.begin(), measured.end() - 1), "10.1.1.1", 4000, 1, -1},
        {"another port", measured, "10.1.1.1", 4001, 0, -1},
        {"another address", measured, "10.1.1.2", 4000, 0, -1},
        {"nothing echoed: no measurement", control(0, 0), "10.1.1.1", 4000, 0, -1},
        {"the connection's peer: 256 - 16", measured, "10.1.1.1", 4000, 0, 240},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager->ProcessAggregatedRTPControlPacket(c.packet.data(), static_cast<DWORD>(c.packet.size()),
                                                             Address(c.address), c.port),
                  c.result)
            << c.what;
        EXPECT_EQ(connection->GetMeanRoundTrip(), c.mean) << c.what;
    }
    // On the aggregated socket a datagram of kind 3 goes the same way (the demultiplexer's
    // result does not tell).
    EXPECT_EQ(manager->ProcessAggregatedPacket(measured.data(), static_cast<DWORD>(measured.size()),
                                               Address("10.1.1.1"), 4000),
              0u);
    EXPECT_EQ(connection->GetMeanRoundTrip(), 240);  // a second measurement of 240
    EXPECT_EQ(connection->GetPeakRoundTrip(), 240);
}

}  // namespace
