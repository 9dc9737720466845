// Whole generations pinned: on a generated log with the irregularities real logs have, every
// output (events and their statistics, the figures of the graphs and the report, the texts
// and the pixels of both graphs) has the digest that the generator gave when each detector,
// graph and report figure walked the records on its own. The generator now takes them all
// from one walk; these digests say that it still gives the same numbers, bit for bit.
#include <gtest/gtest.h>

#include "generationdump.h"
#include "testsupport/tempdir.h"

using namespace generationdump;

namespace {

struct Pinned {
    uint64_t error, events, figures, texts, pixels, mixed;
};

// In the order of Cases().
constexpr Pinned kPinned[] = {
    {0x14650fb0739d0383, 0xa07ee172d33dcf22, 0x05c1efbb05c8710d, 0x25dbd0adbc9fe6e7, 0x0e2f980e2e9103a6,
     0xe2688a6ade6ca6d7},
    {0x14650fb0739d0383, 0x4daadc1ff93397d0, 0x87bb83fc488d710b, 0x920bb4fa14932691, 0x0bf0eab24fe09bf3,
     0x494c7ddedf6e5e32},
    {0x14650fb0739d0383, 0x8dab41022d235788, 0x05c1efbb05c8710d, 0x54916cdc65797bdd, 0xe2fdab3414c7d3bb,
     0x47817bfc0596e0bd},
    {0x14650fb0739d0383, 0x3a10f6bee36d85d2, 0xf2ef98e9838128a3, 0xad188c454c747da4, 0x64d2af6fc69a0456,
     0x439585c1315cadea},
    {0x14650fb0739d0383, 0x37dfbb6268f91923, 0xc685043f22f3b63f, 0x61e4db7cf6825649, 0x38005baf2a858d7c,
     0x68f5a8c3df196585},
    {0x14650fb0739d0383, 0x6d48e2f2e623156a, 0x05c1efbb05c8710d, 0x6cddc7685790bf2d, 0x54d087e1cad218d8,
     0x1a8b6d07c7d31eba},
    {0x14650fb0739d0383, 0xa09201db38239480, 0xae0bb8e279b459f3, 0xe89ac99748a33d4a, 0xf1dcaeca64d8f8cf,
     0xceaff21d433983fb},
    {0x69267443fc5b335b, 0x14650fb0739d0383, 0x14650fb0739d0383, 0x14650fb0739d0383, 0x14650fb0739d0383,
     0x69267443fc5b335b},
};

TEST(GenerationOutputs, SameAsWhenEachFigureWalkedTheRecords) {
    testsupport::TempDir dir("pinned");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string log = dir.File("pin.voip");
    ASSERT_TRUE(WriteLog(log));
    ASSERT_EQ(Cases().size(), std::size(kPinned));
    for (size_t i = 0; i < Cases().size(); ++i) {
        const std::string& options = Cases()[i];
        const Outputs o = Generate(log, dir.Path(), options);
        // The readable parts are shown when they differ, to be compared with a run of the
        // generator before the change.
        EXPECT_EQ(Fnv(o.error), kPinned[i].error) << options << "\n" << o.error;
        EXPECT_EQ(Fnv(o.events), kPinned[i].events) << options << "\n" << o.events;
        EXPECT_EQ(Fnv(o.figures), kPinned[i].figures) << options << "\n" << o.figures;
        EXPECT_EQ(Fnv(o.texts), kPinned[i].texts) << options << "\n" << o.texts;
        EXPECT_EQ(Fnv(o.pixels), kPinned[i].pixels) << options;
        const std::string mixed = MixedEvents(log, options);
        EXPECT_EQ(Fnv(mixed), kPinned[i].mixed) << options << "\n" << mixed;
    }
}

}  // namespace
