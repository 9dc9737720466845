#include "media/dtmftone.h"

#include <cmath>

#include "media/g711.h"

namespace {

struct TonePair {
    WORD wRow;
    WORD wColumn;
};

// Indexed by the RFC 2833 event code.
constexpr TonePair kTones[16] = {
    {941, 1336}, {697, 1209}, {697, 1336}, {697, 1477}, {770, 1209}, {770, 1336}, {770, 1477}, {852, 1209},
    {852, 1336}, {852, 1477}, {941, 1209}, {941, 1477}, {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633},
};

// Frame digit codes 10-15 ('A'-'D', '*', '#') as events.
constexpr BYTE kFrameDigitToEvent[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 10, 11};

// The constant the table has always been built with, kept so that every build of the table
// gives the same samples.
constexpr double kTwoPi = 6.2831853;

inline DWORD Advance(DWORD phase, DWORD step) {
    phase += step;
    return phase >= kSineTableSize ? phase - kSineTableSize : phase;
}

}  // namespace

void BuildSineTable(SHORT* table, DWORD amplitude) {
    if (!table) return;
    const double a = amplitude > kMaxDTMFAmplitude ? kMaxDTMFAmplitude : amplitude;
    for (DWORD i = 0; i < kSineTableSize; ++i)
        table[i] = static_cast<SHORT>(std::floor(std::sin(i * kTwoPi / kSineTableSize) * a));
}

bool GetDTMFFrequencies(BYTE eventCode, DWORD* rowHz, DWORD* columnHz) {
    if (eventCode > 15) return false;
    if (rowHz) *rowHz = kTones[eventCode].wRow;
    if (columnHz) *columnHz = kTones[eventCode].wColumn;
    return true;
}

BYTE DTMFEventFromFrameDigit(BYTE frameDigit) { return frameDigit < 16 ? kFrameDigitToEvent[frameDigit] : frameDigit; }

DWORD GenerateDTMFTone(const SHORT* sineTable, DTMFPhases* phases, BYTE* out, DWORD count, BYTE eventCode,
                       BYTE endFlags) {
    if (!sineTable || !phases || !out || count > kMaxDTMFSamples || eventCode > 15) return 1;
    SHORT linear[kMaxDTMFSamples];
    if (endFlags == 0) {
        const DWORD rowStep = kTones[eventCode].wRow;
        const DWORD columnStep = kTones[eventCode].wColumn;
        // A phase stays below the table size; the remainder keeps a damaged one inside it.
        DWORD row = phases->dwRow % kSineTableSize;
        DWORD column = phases->dwColumn % kSineTableSize;
        for (DWORD i = 0; i < count; ++i) {
            row = Advance(row, rowStep);
            column = Advance(column, columnStep);
            linear[i] = static_cast<SHORT>(sineTable[row] + sineTable[column]);
        }
        phases->dwRow = row;
        phases->dwColumn = column;
    } else {
        for (DWORD i = 0; i < count; ++i) linear[i] = 0;
        if (endFlags == kDTMFEndOfEvent) phases->dwRow = phases->dwColumn = 0;
    }
    ConvertG711(kG711LinearToMuLaw, linear, out, count);
    return 0;
}
