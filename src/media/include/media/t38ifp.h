// The wire vocabulary of the fax relay: T.38 IFP packets in the packed encoding of their ASN.1
// definitions (the field encoding of the first T.38 version), the UDPTL packets that carry
// them, the fax signal codes of the local fax frames, and the T.30 names of the relay's log.
//
// IFP packet: byte 0 is the type: an indicator is its number times 2; a data packet is
// 0xC0 + 2 x its data type (0x80 = a data field follows, 0x40 = data, 0x20 = an extension
// value this relay does not speak). A data packet then holds its field count (one byte below
// 0x80, else 14 bits in two bytes) and the fields. A field starts with a 4-bit header, 8 =
// field data present plus a 3-bit field type; a header goes into the high half of a new byte
// or into the low half of the byte before when that byte holds only the header of a field
// without data. Field data starts at the next byte boundary with its length minus 1 in 16
// bits; the next header starts a new byte.
//
// HDLC octets, in IFPs and in local fax frames alike, carry their first transmitted bit as the
// most significant bit: a T.30 frame starts 0xFF, then 0xC0 or 0xC8 (the final frame), then
// the FCF; the FCS is a CRC-16 with polynomial 0x1021 run most significant bit first from
// 0xFFFF and sent inverted, high byte first.
//
// Every reader here takes the length of the bytes it may read and never reads past it.
#pragma once

#include "platform/wintypes.h"

// Where the fax engines hand their log texts; user is the data given with the callback.
using T38LogCallback = void (*)(const char* text, void* user);

namespace T38 {

// IFP type byte.
inline constexpr BYTE kDataFieldPresent = 0x80;
inline constexpr BYTE kDataPacket = 0x40;
inline constexpr BYTE kExtension = 0x20;

// T.30 indicators.
inline constexpr BYTE kIndNoSignal = 0;
inline constexpr BYTE kIndCNG = 1;
inline constexpr BYTE kIndCED = 2;
inline constexpr BYTE kIndV21Preamble = 3;

// Data types: 0 V.21, 1 V.27 ter 2400, 2 V.27 ter 4800, 3 V.29 7200, 4 V.29 9600,
// 5 V.17 7200, 6 V.17 9600, 7 V.17 12000, 8 V.17 14400.
inline constexpr BYTE kDataV21 = 0;
inline constexpr BYTE kMaxDataType = 8;

// Field types.
inline constexpr BYTE kFieldHDLCData = 0;
inline constexpr BYTE kFieldHDLCSigEnd = 1;
inline constexpr BYTE kFieldHDLCFcsOK = 2;
inline constexpr BYTE kFieldHDLCFcsBad = 3;
inline constexpr BYTE kFieldHDLCFcsOKSigEnd = 4;
inline constexpr BYTE kFieldHDLCFcsBadSigEnd = 5;
inline constexpr BYTE kFieldT4NonECMData = 6;
inline constexpr BYTE kFieldT4NonECMSigEnd = 7;

inline constexpr BYTE IndicatorIFP(BYTE indicator) { return static_cast<BYTE>(indicator << 1); }
inline constexpr BYTE DataIFP(BYTE dataType) { return static_cast<BYTE>(0xC0 | dataType << 1); }

// The indicator or data type of an IFP's type byte, or -1 for an extension value.
inline int IFPTypeValue(BYTE typeByte) { return (typeByte & kExtension) ? -1 : (typeByte >> 1) & 0x0F; }

// UDPTL: sequence number (2 bytes), primary IFP with its length, error recovery 0x00 (the
// redundancy form, the only one written or read), secondary count, secondary IFPs newest first.
inline constexpr DWORD kMaxSentPacket = 2047;
inline constexpr DWORD kMaxSentIFP = 0x3FFF;

// Reads an IFP length field at *pos (one byte below 0x80, else 15 bits in two bytes) and checks
// that the field and the IFP it announces lie within length. On success *ifp is the IFP's
// offset, *ifpLength its length and *pos the offset after it.
bool ReadIFP(const BYTE* packet, DWORD length, DWORD* pos, DWORD* ifp, DWORD* ifpLength);

// Writes an IFP length field (at most 0x3FFF) and returns its size, 1 or 2.
DWORD WriteIFPLength(BYTE* out, DWORD ifpLength);

// The fixed head of a received UDPTL packet.
struct UDPTLHead {
    WORD sequence = 0;
    DWORD ifp = 0;  // offset of the primary IFP
    DWORD ifpLength = 0;
    DWORD end = 0;  // offset after the primary IFP
};
// At least 4 bytes, and a primary IFP that lies within the packet.
bool ReadUDPTLHead(const BYTE* packet, DWORD length, UDPTLHead* head);

// One field of a data IFP; data is an offset into the IFP.
struct Field {
    BYTE type = 0;
    BOOL hasData = 0;
    DWORD data = 0;
    DWORD length = 0;
};

// Walks the fields of a data IFP.
class CFieldReader {
public:
    // ifp[0] is the type byte; the field count follows when length allows.
    CFieldReader(const BYTE* ifp, DWORD length);

    // 1 with the next field, 0 when the count is exhausted, -1 when the count or a field runs
    // past the IFP (the reader then stays at -1).
    int Next(Field* field);
    DWORD Count() const { return m_count; }

private:
    const BYTE* m_p;
    DWORD m_length;
    DWORD m_pos = 1;
    DWORD m_count = 0;
    DWORD m_read = 0;
    BOOL m_lowHalfFree = 0;
    BOOL m_bad = 0;
};

// Builds a data IFP into a caller's buffer. Every call refuses (false, nothing written) what
// would not fit in the capacity; the field count stays below 128 so that it takes one byte.
class CFieldWriter {
public:
    CFieldWriter(BYTE* buffer, DWORD capacity) : m_p(buffer), m_capacity(capacity) {}

    // Forgets the IFP (length 0).
    void Clear();
    // An IFP of its type byte alone (an indicator); no field can follow.
    void Single(BYTE typeByte);
    // The type byte and a field count of 0.
    bool Begin(BYTE typeByte);
    // A field without data.
    bool AddEmpty(BYTE fieldType);
    // A field with 1 to 65536 bytes of data.
    bool AddData(BYTE fieldType, const BYTE* data, DWORD length);
    // More data for the field added last, when it is a data field.
    bool Append(const BYTE* data, DWORD length);

    DWORD Length() const { return m_length; }
    DWORD Count() const { return m_count; }
    // The last field added has data (Append may follow).
    bool InDataField() const { return m_fieldLength != 0; }

private:
    bool PutHeader(BYTE header);
    void WriteFieldLength();

    BYTE* m_p;
    DWORD m_capacity;
    DWORD m_length = 0;
    DWORD m_count = 0;
    BOOL m_lowHalfFree = 0;
    DWORD m_fieldLengthPos = 0;
    DWORD m_fieldLength = 0;
};

// The HDLC frame check sequence, one octet at a time.
inline WORD FCSUpdate(WORD fcs, BYTE octet) {
    fcs = static_cast<WORD>(fcs ^ (octet << 8));
    for (int i = 0; i < 8; ++i) fcs = static_cast<WORD>((fcs & 0x8000) ? (fcs << 1) ^ 0x1021 : fcs << 1);
    return fcs;
}
inline constexpr WORD kFCSStart = 0xFFFF;

}  // namespace T38

// Fax signal codes: byte 0 of a local fax frame (Dralux frame type 2).
namespace FaxSignal {

inline constexpr BYTE kFrameTypeFax = 2;
inline constexpr BYTE kFrameTypeT38 = 6;
inline constexpr DWORD kHeaderLength = 4;
inline constexpr DWORD kMaxFrame = 4 + 255;

inline constexpr BYTE kNoSignal = 0;
inline constexpr BYTE kCNG = 1;
inline constexpr BYTE kCED = 2;
inline constexpr BYTE kV21Flags = 3;
inline constexpr BYTE kV21HDLC = 4;
inline constexpr BYTE kFirstTraining = 16;
inline constexpr BYTE kLastTraining = 27;
inline constexpr BYTE kFirstECM = 32;
inline constexpr BYTE kLastECM = 39;
inline constexpr BYTE kLastCode = 39;

inline constexpr bool IsPageData(DWORD code) { return (code >= 5 && code <= 8) || (code >= 11 && code <= 14); }
inline constexpr bool IsECM(DWORD code) { return code >= kFirstECM && code <= kLastECM; }
inline constexpr bool IsTraining(DWORD code) { return code >= kFirstTraining && code <= kLastTraining; }

// The T.38 data type (1 to 8) of a page-data or ECM code; 0 for any other code.
BYTE DataTypeOf(DWORD code);
// The page-data and ECM codes of a data type (1 to 8).
BYTE PageDataCode(BYTE dataType);
inline BYTE ECMCode(BYTE dataType) { return static_cast<BYTE>(kFirstECM - 1 + dataType); }
// Bytes of page data in 30 ms at the data type's rate (1 to 8).
DWORD ChunkSize(BYTE dataType);
// The training code (16 to 27) that starts a signal of the data type (1 to 8); V.17 has a long
// and a short training.
BYTE TrainingCode(BYTE dataType, bool longTraining);
// T.38 indicator of a training code (16 to 27), and the training code of an indicator (4 to 15).
BYTE TrainingIndicator(BYTE trainingCode);
BYTE TrainingCodeOfIndicator(BYTE indicator);

}  // namespace FaxSignal

namespace T30 {

inline constexpr BYTE kAddress = 0xFF;
inline constexpr BYTE kControlFinal = 0xC8;
inline constexpr BYTE kDIS = 0x01;
inline constexpr BYTE kDCS = 0x41;
inline constexpr BYTE kCFR = 0x21;
inline constexpr BYTE kFTT = 0x22;
inline constexpr BYTE kPPS = 0x7D;
inline constexpr BYTE kEOR = 0x73;

// After PPS and EOR the next octet is a frame name too.
inline bool NamesNextOctet(BYTE fcf) { return (fcf & 0x7F) == kPPS || (fcf & 0x7F) == kEOR; }

struct NameBuffer {
    char text[12];
};
// The name of an FCF (its top bit cleared), or "HDLC=%02X" of the whole octet, written into
// scratch, for any other value.
const char* GetFrameName(BYTE fcf, NameBuffer& scratch);
// "v27-2400" to "v17-14400" for data types 1 to 8; NULL for any other.
const char* ModulationName(BYTE dataType);
// Limits the rate field of DIS octet 2 to the maximum rate: 9600 takes V.17 away, 4800 also
// V.29; any other maximum changes nothing.
BYTE LimitDISRate(BYTE octet, DWORD maxRate);

// Where a tracker stands in a T.30 frame.
enum class FrameState : BYTE { Hunt, Control, FCF, Info, DIS1, DIS2, DIS3, DIS4, DCS1, DCS2 };

// What the relay changes in a DIS it passes on: V.8 capabilities always go; without ECM, error
// correction (and, when clearTwoDimensional, two-dimensional coding) go; the rate is limited.
struct DISRules {
    BOOL enableECM = 0;
    BOOL clearTwoDimensional = 0;
    DWORD maxFaxRate = 14400;
};
// One octet of a DIS or DCS information field: rewrites *octet and returns the next state. A DCS
// rate code is stored in *rateCode; *validRate tells whether it names a modulation (an invalid
// code becomes 8). Any other state is returned unchanged.
FrameState TrackInfoOctet(FrameState state, BYTE* octet, const DISRules& rules, DWORD* rateCode, BOOL* validRate);

// Hands "<name " (sent) or ">name " (received) to a log callback, when there is one.
void LogName(T38LogCallback log, void* user, char direction, const char* name);

}  // namespace T30
