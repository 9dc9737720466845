/*
 * Tests a fixed-size byte ring buffer through raw Write, Read and Peek calls, and through records
 * that PutRecord stores as a two-byte big-endian length followed by the payload. GetRecordLength
 * reads and consumes those two bytes. Bytes builds recognisable payloads, and Advance moves the
 * indexes so that later data wraps past the end of the storage. The refusal tests require a
 * failing call to return 0 or FALSE and leave the counts as they were. The last test runs random
 * operations against a std::deque model and checks GetUsed, GetSize and GetFree after every step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "toolkit/ctkringbuffer.h"

namespace {

// Byte i is seed + 7 * i, cut to 8 bits, so Bytes(3, 1) gives 1, 8, 15; the pattern makes a
// shifted or reordered byte show up when contents are compared.
std::vector<BYTE> Bytes(int n, int seed) {
    std::vector<BYTE> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<BYTE>(seed + i * 7);
    return v;
}

// Puts n filler bytes through the buffer so that its indexes start at n.
void Advance(CTKRingBuffer& rb, int n) {
    // Both the write and the read index end at n modulo the size, with nothing left unread.
    std::vector<BYTE> junk(static_cast<std::size_t>(n));
    ASSERT_EQ(rb.Write(junk.data(), n), n);
    ASSERT_EQ(rb.Read(junk.data(), n), n);
}

TEST(CTKRingBuffer, RecordsFillExactlyAndRefuseOneMore) {
    CTKRingBuffer rb(1024);
    // 1022 payload bytes plus the 2-byte prefix fill the 1024-byte buffer exactly.
    const auto rec = Bytes(1022, 1);
    EXPECT_EQ(rb.PutRecord(rec.data(), 1022), 1022);
    EXPECT_EQ(rb.GetFree(), 0);
    const BYTE one = 9;
    EXPECT_EQ(rb.PutRecord(&one, 1), 0);  // needs 3 bytes
    EXPECT_EQ(rb.GetUsed(), 1024);

    // The prefix is big-endian and the record reads back whole.
    BYTE prefix[2];
    // 1022 is 0x03FE, so the high byte 0x03 comes first.
    ASSERT_EQ(rb.Peek(prefix, 2), 2);
    EXPECT_EQ(prefix[0], 0x03);
    EXPECT_EQ(prefix[1], 0xFE);
    // GetRecordLength consumes the prefix, so the following Read of 1022 bytes returns only the
    // payload and leaves the buffer empty.
    ASSERT_EQ(rb.GetRecordLength(), 1022);
    std::vector<BYTE> out(1022);
    ASSERT_EQ(rb.Read(out.data(), 1022), 1022);
    EXPECT_EQ(out, rec);
    EXPECT_EQ(rb.GetUsed(), 0);
}

TEST(CTKRingBuffer, RefusalsLeaveTheBufferUnchanged) {
    CTKRingBuffer rb(100);
    // 70000 bytes is far more than the 100-byte buffer holds, so any call that copied without
    // checking the length would show up.
    const auto data = Bytes(70000, 3);
    const BYTE b = 1;
    ASSERT_EQ(rb.Write(&b, 1), 1);
    BYTE out[100] = {};

    struct Case {
        const char* what;
        int result;
    };
    // The calls run in list order while the array is built, so each one sees the state the
    // previous refusals left: 1 byte used and 99 free. A 98-byte record needs 100 bytes, and a
    // read of 2 needs 2 unread bytes.
    const Case cases[] = {
        {"PutRecord length 0", rb.PutRecord(data.data(), 0)},
        {"PutRecord negative length", rb.PutRecord(data.data(), -5)},
        {"PutRecord that does not fit", rb.PutRecord(data.data(), 98)},
        {"Write length 0", rb.Write(data.data(), 0)},
        {"Write more than free", rb.Write(data.data(), 100)},
        {"Read length 0", rb.Read(out, 0)},
        {"Read more than unread", rb.Read(out, 2)},
        {"Peek more than unread", rb.Peek(out, 2)},
        {"GetRecordLength on one byte", rb.GetRecordLength()},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, 0) << c.what;
    EXPECT_EQ(rb.GetUsed(), 1);
    // Peek with a length of zero or less returns that same length instead of 0, so the model test
    // below treats it separately from Read.
    EXPECT_EQ(rb.Peek(out, -3), -3);  // a non-positive peek copies nothing and echoes its length
    ASSERT_EQ(rb.Read(out, 1), 1);
    EXPECT_EQ(out[0], 1);
}

TEST(CTKRingBuffer, RecordLongerThanItsLengthFieldIsRefused) {
    // 65535 is the largest length two bytes can carry; one more would be written as 0.
    CTKRingBuffer rb(CTKRingBuffer::kMaxSize);
    const auto data = Bytes(65536, 5);
    // Refused before anything is written, so the used count stays at 0.
    EXPECT_EQ(rb.PutRecord(data.data(), 65536), 0);
    EXPECT_EQ(rb.GetUsed(), 0);
    // The largest length two bytes can carry is accepted and read back unchanged through the
    // prefix.
    ASSERT_EQ(rb.PutRecord(data.data(), 65535), 65535);
    EXPECT_EQ(rb.GetRecordLength(), 65535);
}

TEST(CTKRingBuffer, RecordAcrossTheEndReadsBackIntact) {
    CTKRingBuffer rb(64);
    // Both the split between the two prefix bytes and the split inside the payload.
    for (int start : {63, 60}) {
        // Reset clears the previous round, so Advance(63) or Advance(60) puts the write index at
        // exactly that offset. At 63 the first prefix byte goes to index 63 and the second to 0;
        // at 60 both prefix bytes fit and the payload runs from 62 around to 37.
        rb.Reset();
        Advance(rb, start);
        const auto rec = Bytes(40, start);
        ASSERT_EQ(rb.PutRecord(rec.data(), 40), 40);
        ASSERT_EQ(rb.GetRecordLength(), 40) << "start " << start;
        std::vector<BYTE> out(40);
        ASSERT_EQ(rb.Read(out.data(), 40), 40);
        EXPECT_EQ(out, rec) << "start " << start;
    }
}

TEST(CTKRingBuffer, ResizeKeepsUnreadBytesInOrder) {
    // Full buffer whose unread bytes wrap: doubling keeps them and frees the old size.
    CTKRingBuffer rb(16);
    // After 10 bytes have passed through, the 16 bytes written next occupy indexes 10..15 and then
    // 0..9: a full buffer whose unread data wraps.
    Advance(rb, 10);
    const auto data = Bytes(16, 11);
    ASSERT_EQ(rb.Write(data.data(), 16), 16);
    // -1 asks for twice the current size, here 32. The 16 unread bytes must come out first and in
    // order, followed by the 16 written after the resize.
    ASSERT_TRUE(rb.Resize(-1));
    EXPECT_EQ(rb.GetSize(), 32);
    EXPECT_EQ(rb.GetFree(), 16);
    const auto more = Bytes(16, 99);
    ASSERT_EQ(rb.Write(more.data(), 16), 16);
    std::vector<BYTE> out(32);
    ASSERT_EQ(rb.Read(out.data(), 32), 32);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_TRUE(std::equal(more.begin(), more.end(), out.begin() + 16));

    // Shrinking to exactly the unread bytes leaves a full buffer that still works.
    rb.Reset();
    // In the 32-byte buffer the next 8 bytes land at 30, 31 and 0..5, so the shrink has to gather
    // wrapped data.
    Advance(rb, 30);
    ASSERT_EQ(rb.Write(data.data(), 8), 8);
    // Shrinking to exactly the 8 unread bytes is allowed. The read of 4 and write of 4 after it
    // then wrap inside the new 8-byte storage.
    ASSERT_TRUE(rb.Resize(8));
    EXPECT_EQ(rb.GetFree(), 0);
    ASSERT_EQ(rb.Read(out.data(), 4), 4);
    ASSERT_EQ(rb.Write(more.data(), 4), 4);
    ASSERT_EQ(rb.Read(out.data(), 8), 8);
    EXPECT_TRUE(std::equal(data.begin() + 4, data.begin() + 8, out.begin()));
    EXPECT_TRUE(std::equal(more.begin(), more.begin() + 4, out.begin() + 4));
}

TEST(CTKRingBuffer, ResizeRefusalsChangeNothing) {
    CTKRingBuffer rb(64);
    const auto data = Bytes(20, 2);
    // As above, the 20 unread bytes wrap: 50..63, then 0..5.
    Advance(rb, 50);
    ASSERT_EQ(rb.Write(data.data(), 20), 20);
    // 19 is one below the unread count; 0 and -2 are not positive sizes (only -1 means doubling);
    // kMaxSize + 1 is over the limit. The data read back afterwards shows that no refusal touched
    // the contents.
    for (int size : {19, 0, -2, CTKRingBuffer::kMaxSize + 1}) {
        EXPECT_FALSE(rb.Resize(size)) << size;
        EXPECT_EQ(rb.GetSize(), 64) << size;
        EXPECT_EQ(rb.GetUsed(), 20) << size;
    }
    std::vector<BYTE> out(20);
    ASSERT_EQ(rb.Read(out.data(), 20), 20);
    EXPECT_EQ(out, data);

    // Succeeds because the buffer was just drained, so no unread bytes limit the size.
    EXPECT_TRUE(rb.Resize(CTKRingBuffer::kMaxSize));
    EXPECT_FALSE(rb.Resize(-1));  // twice the largest size is over the limit
    EXPECT_EQ(rb.GetSize(), CTKRingBuffer::kMaxSize);

    // A buffer built without storage accepts nothing until it is given some.
    CTKRingBuffer empty(0);
    // With size 0 a 1-byte write does not fit, and doubling 0 gives 0, which is refused. An
    // explicit positive size is the only way to give it storage.
    EXPECT_EQ(empty.Write(data.data(), 1), 0);
    EXPECT_FALSE(empty.Resize(-1));
    ASSERT_TRUE(empty.Resize(4));
    EXPECT_EQ(empty.Write(data.data(), 4), 4);
}

// Random raw writes, reads, peeks, records and resizes, each checked against a deque of the
// bytes that should be unread. Small sizes make the indexes wrap constantly.
TEST(CTKRingBuffer, MatchesDequeModelOverRandomOperations) {
    // A fixed seed makes every run perform the same operations, so a failing step can be
    // reproduced.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 20; ++round) {
        // Capacities from 1 to 64 keep the indexes wrapping often.
        int size = 1 + static_cast<int>(rng() % 64);
        CTKRingBuffer rb(size);
        std::deque<BYTE> model;
        BYTE next = 0;
        for (int step = 0; step < 4000; ++step) {
            const int op = static_cast<int>(rng() % 100);
            // Lengths run from -1 to size + 1, covering negative, zero and too-large requests
            // besides the ones that fit.
            const int len = static_cast<int>(rng() % (size + 3)) - 1;
            // At least one byte is allocated, so data() points at storage even when len is 0 or
            // negative.
            std::vector<BYTE> buf(static_cast<std::size_t>(len > 0 ? len : 1));
            if (op < 30) {  // Write
                for (auto& b : buf) b = next++;
                const int r = rb.Write(buf.data(), len);
                // A raw write fits only if it is positive and no larger than the free space, which
                // is size minus the modelled unread bytes.
                const bool fits = len > 0 && len <= size - static_cast<int>(model.size());
                ASSERT_EQ(r, fits ? len : 0);
                if (fits) model.insert(model.end(), buf.begin(), buf.begin() + len);
            } else if (op < 45) {  // PutRecord
                for (auto& b : buf) b = next++;
                const int r = rb.PutRecord(buf.data(), len);
                // A record needs its length plus 2 prefix bytes free: with size 10 and 7 bytes
                // unread, a 2-byte record needs 4 but only 3 are free, so the call returns 0.
                const bool fits = len > 0 && len + 2 <= size - static_cast<int>(model.size());
                ASSERT_EQ(r, fits ? len : 0);
                if (fits) {
                    // The model stores the prefix as the buffer does, high byte first.
                    model.push_back(static_cast<BYTE>(len >> 8));
                    model.push_back(static_cast<BYTE>(len & 0xFF));
                    model.insert(model.end(), buf.begin(), buf.begin() + len);
                }
            } else if (op < 70) {  // Read
                const int r = rb.Read(buf.data(), len);
                const bool ok = len > 0 && len <= static_cast<int>(model.size());
                ASSERT_EQ(r, ok ? len : 0);
                for (int i = 0; ok && i < len; ++i) {
                    ASSERT_EQ(buf[static_cast<std::size_t>(i)], model.front()) << "step " << step;
                    model.pop_front();
                }
            } else if (op < 80) {  // Peek
                const int r = rb.Peek(buf.data(), len);
                // Peek copies only when len is within the unread bytes; for len of 0 or less the
                // loop below does not run and r must equal len.
                if (len > static_cast<int>(model.size())) {
                    ASSERT_EQ(r, 0);
                } else {
                    ASSERT_EQ(r, len);
                    for (int i = 0; i < len; ++i)
                        ASSERT_EQ(buf[static_cast<std::size_t>(i)], model[static_cast<std::size_t>(i)]);
                }
            } else if (op < 88) {  // GetRecordLength
                const int r = rb.GetRecordLength();
                // GetRecordLength reads any two unread bytes as a big-endian length, whether or
                // not PutRecord wrote them, and consumes them.
                if (model.size() < 2) {
                    ASSERT_EQ(r, 0);
                } else {
                    ASSERT_EQ(r, model[0] << 8 | model[1]);
                    model.pop_front();
                    model.pop_front();
                }
            } else if (op < 96) {  // Resize, sometimes below the unread bytes
                // One resize in four asks to double; the others ask for -4..75, which includes
                // invalid sizes and sizes below the unread count.
                const int want = rng() % 4 == 0 ? -1 : static_cast<int>(rng() % 80) - 4;
                // The doubled size is worked out in long long so that the limit check cannot
                // overflow.
                const long long eff = want == -1 ? 2LL * size : want;
                const bool ok =
                    eff > 0 && eff <= CTKRingBuffer::kMaxSize && eff >= static_cast<long long>(model.size());
                ASSERT_EQ(rb.Resize(want), ok ? TRUE : FALSE) << "resize " << want;
                if (ok) size = static_cast<int>(eff);
                // After repeated doubling the buffer is shrunk back to 64 bytes, or to the unread
                // count if that is larger. size is updated only when that resize succeeds.
                if (size > 256) {  // keep sizes small so that wrapping stays frequent
                    if (rb.Resize(static_cast<int>(std::max<std::size_t>(model.size(), 64)))) size = rb.GetSize();
                }
            } else if (op < 98) {
                // Reset drops every unread byte but keeps the capacity, so size stays as it is.
                rb.Reset();
                model.clear();
            }
            // Runs after every operation, including the last two op values, which change nothing.
            ASSERT_EQ(rb.GetUsed(), static_cast<int>(model.size()));
            ASSERT_EQ(rb.GetSize(), size);
            ASSERT_EQ(rb.GetFree(), size - static_cast<int>(model.size()));
        }
        // Drain: whatever is left comes out in order.
        std::vector<BYTE> rest(model.size() + 1);
        // Read refuses a length of 0, so an empty model is skipped instead of expecting a
        // successful read.
        if (!model.empty()) {
            ASSERT_EQ(rb.Read(rest.data(), static_cast<int>(model.size())), static_cast<int>(model.size()));
            for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(rest[i], model[i]);
        }
    }
}

}  // namespace
