/*
 * Reads and writes T.38 framing and maps fax codes. ReadIFP and WriteIFPLength handle the one- or
 * two-byte IFP length prefix, and ReadUDPTLHead takes the sequence number and primary IFP from a
 * UDPTL packet. CFieldReader and CFieldWriter walk an IFP's field list, where each field header is
 * a nibble; a header without data shares its byte with the next one. The FaxSignal tables convert
 * between data types, page codes, training codes and indicators. T30 names frames and edits DIS
 * and DCS octets one at a time as they pass.
 */
#include "media/t38ifp.h"

#include <cstdio>
#include <cstring>

namespace T38 {

// On success *ifp is the IFP's offset, *ifpLength its size, and *pos moves past it; on failure
// none of them changes. A first byte with the top bit set starts a 15-bit length, so 0x81 0x02
// gives 258.
bool ReadIFP(const BYTE* packet, DWORD length, DWORD* pos, DWORD* ifp, DWORD* ifpLength) {
    DWORD p = *pos;
    if (p >= length) return false;
    DWORD n = packet[p++];
    if (n & 0x80) {
        if (p >= length) return false;
        n = ((n & 0x7F) << 8) | packet[p++];
    }
    if (n > length - p) return false;
    *ifp = p;
    *ifpLength = n;
    *pos = p + n;
    return true;
}

// Writes the prefix ReadIFP reads. out needs two bytes for lengths of 128 or more, and only
// lengths below 0x8000 read back unchanged.
DWORD WriteIFPLength(BYTE* out, DWORD ifpLength) {
    if (ifpLength < 0x80) {
        out[0] = static_cast<BYTE>(ifpLength);
        return 1;
    }
    out[0] = static_cast<BYTE>(0x80 | ifpLength >> 8);
    out[1] = static_cast<BYTE>(ifpLength);
    return 2;
}

bool ReadUDPTLHead(const BYTE* packet, DWORD length, UDPTLHead* head) {
    // The 2-byte big-endian sequence number comes first, then the primary IFP; head->end is the
    // offset just past that IFP.
    if (!packet || length < 4) return false;
    head->sequence = static_cast<WORD>(packet[0] << 8 | packet[1]);
    DWORD pos = 2;
    if (!ReadIFP(packet, length, &pos, &head->ifp, &head->ifpLength)) return false;
    head->end = pos;
    return true;
}

// Byte 0 is the IFP type and is skipped. Byte 1 starts the field count, which is one byte, or 14
// bits over two bytes when the top bit is set. A bad count sets m_bad, so Next returns -1.
CFieldReader::CFieldReader(const BYTE* ifp, DWORD length) : m_p(ifp), m_length(length) {
    if (length < 2) {
        m_bad = 1;
        return;
    }
    DWORD n = ifp[1];
    m_pos = 2;
    if (n & 0x80) {
        // The two-byte count; the fragmented form (11 in the top bits) is not a T.38 count.
        if ((n & 0x40) || length < 3) {
            m_bad = 1;
            return;
        }
        n = ((n & 0x3F) << 8) | ifp[2];
        m_pos = 3;
    }
    m_count = n;
}

// Returns 1 with a field, 0 once m_count fields have been read, and -1 on a malformed list, then
// -1 on every later call. A header whose data bit is set uses the whole byte; one without it
// leaves the low nibble for the next header.
int CFieldReader::Next(Field* field) {
    if (m_bad) return -1;
    if (m_read == m_count) return 0;
    BYTE header;
    if (m_lowHalfFree) {
        header = m_p[m_pos - 1] & 0x0F;
        m_lowHalfFree = 0;
    } else {
        if (m_pos >= m_length) {
            m_bad = 1;
            return -1;
        }
        header = m_p[m_pos++] >> 4;
        m_lowHalfFree = (header & 0x08) == 0;
    }
    field->type = header & 0x07;
    // The low three bits give the type; field->data is the data's offset, or the current position
    // for an empty field.
    field->hasData = (header & 0x08) != 0;
    field->data = m_pos;
    field->length = 0;
    if (field->hasData) {
        if (m_length - m_pos < 2) {
            m_bad = 1;
            return -1;
        }
        // The stored length is the size minus one, so 0x0000 means 1 byte and a field holds at
        // most 65536 bytes.
        const DWORD n = (static_cast<DWORD>(m_p[m_pos]) << 8 | m_p[m_pos + 1]) + 1;
        m_pos += 2;
        if (n > m_length - m_pos) {
            m_bad = 1;
            return -1;
        }
        field->data = m_pos;
        field->length = n;
        m_pos += n;
    }
    ++m_read;
    return 1;
}

void CFieldWriter::Clear() {
    m_length = 0;
    m_count = 0;
    m_lowHalfFree = 0;
    m_fieldLengthPos = 0;
    m_fieldLength = 0;
}

// A one-byte IFP with no field list.
void CFieldWriter::Single(BYTE typeByte) {
    Clear();
    if (m_capacity < 1) return;
    m_p[0] = typeByte;
    m_length = 1;
}

// Starts an IFP with a field list: the type byte, then a count byte that each PutHeader rewrites.
bool CFieldWriter::Begin(BYTE typeByte) {
    Clear();
    if (m_capacity < 2) return false;
    m_p[0] = typeByte;
    m_p[1] = 0;
    m_length = 2;
    return true;
}

bool CFieldWriter::PutHeader(BYTE header) {
    // Needs Begin first, and allows at most 127 fields, which the one-byte count can hold. A
    // header without data goes into the high nibble and leaves the low one for the next header.
    if (m_length < 2 || m_count >= 127) return false;
    if (m_lowHalfFree) {
        m_p[m_length - 1] = static_cast<BYTE>(m_p[m_length - 1] | header);
        m_lowHalfFree = 0;
    } else {
        if (m_length >= m_capacity) return false;
        m_p[m_length++] = static_cast<BYTE>(header << 4);
        m_lowHalfFree = (header & 0x08) == 0;
    }
    m_p[1] = static_cast<BYTE>(++m_count);
    return true;
}

bool CFieldWriter::AddEmpty(BYTE fieldType) {
    if (!PutHeader(fieldType & 0x07)) return false;
    m_fieldLength = 0;
    return true;
}

bool CFieldWriter::AddData(BYTE fieldType, const BYTE* data, DWORD length) {
    if (length == 0 || length > 0x10000 || m_length < 2) return false;
    // Room for the header byte (unless it fits in a free low half), the length and the data.
    const DWORD need = (m_lowHalfFree ? 0 : 1) + 2 + length;
    if (need > m_capacity - m_length) return false;
    if (!PutHeader(static_cast<BYTE>(0x08 | (fieldType & 0x07)))) return false;
    m_lowHalfFree = 0;
    // The length position is kept so Append can rewrite the length as the field grows.
    m_fieldLengthPos = m_length;
    m_length += 2;
    std::memcpy(m_p + m_length, data, length);
    m_length += length;
    m_fieldLength = length;
    WriteFieldLength();
    return true;
}

bool CFieldWriter::Append(const BYTE* data, DWORD length) {
    // Extends the last data field. It is refused after AddEmpty or before any data field, when out
    // of room, or past the 65536-byte field limit.
    if (m_fieldLength == 0 || length > m_capacity - m_length || length > 0x10000 - m_fieldLength) return false;
    std::memcpy(m_p + m_length, data, length);
    m_length += length;
    m_fieldLength += length;
    WriteFieldLength();
    return true;
}

void CFieldWriter::WriteFieldLength() {
    const DWORD n = m_fieldLength - 1;
    m_p[m_fieldLengthPos] = static_cast<BYTE>(n >> 8);
    m_p[m_fieldLengthPos + 1] = static_cast<BYTE>(n);
}

}  // namespace T38

namespace FaxSignal {

namespace {
// Indexed by data type 1 to 8.
constexpr BYTE kPageCode[9] = {0, 8, 7, 6, 5, 11, 12, 13, 14};
constexpr DWORD kChunk[9] = {0, 9, 18, 27, 36, 27, 36, 45, 54};
constexpr BYTE kTraining[9] = {0, 19, 18, 17, 16, 20, 21, 22, 23};
// V.17 short trainings are 4 codes above the long ones.
constexpr BYTE kShortTrainingStep = 4;
// Indexed by training code - 16.
constexpr BYTE kIndicatorOfTraining[12] = {7, 6, 5, 4, 9, 11, 13, 15, 8, 10, 12, 14};
// Indexed by indicator - 4.
constexpr BYTE kTrainingOfIndicator[12] = {19, 18, 17, 16, 24, 20, 25, 21, 26, 22, 27, 23};
}  // namespace

// ECM codes map by their offset from kFirstECM, and other codes by lookup among the page codes; 0
// means no match.
BYTE DataTypeOf(DWORD code) {
    if (IsECM(code)) return static_cast<BYTE>(code - kFirstECM + 1);
    for (BYTE t = 1; t <= T38::kMaxDataType; ++t)
        if (kPageCode[t] == code) return t;
    return 0;
}

BYTE PageDataCode(BYTE dataType) { return dataType <= T38::kMaxDataType ? kPageCode[dataType] : 0; }

DWORD ChunkSize(BYTE dataType) { return dataType <= T38::kMaxDataType ? kChunk[dataType] : 0; }

BYTE TrainingCode(BYTE dataType, bool longTraining) {
    if (dataType == 0 || dataType > T38::kMaxDataType) return 0;
    const BYTE code = kTraining[dataType];
    // Types 5 and up use the short training unless longTraining is set, so type 5 gives 20 long or
    // 24 short.
    return (dataType >= 5 && !longTraining) ? static_cast<BYTE>(code + kShortTrainingStep) : code;
}

// kIndicatorOfTraining and kTrainingOfIndicator undo each other for training codes 16-27 and
// indicators 4-15.
BYTE TrainingIndicator(BYTE trainingCode) {
    return IsTraining(trainingCode) ? kIndicatorOfTraining[trainingCode - kFirstTraining] : 0;
}

BYTE TrainingCodeOfIndicator(BYTE indicator) {
    return (indicator >= 4 && indicator <= 15) ? kTrainingOfIndicator[indicator - 4] : 0;
}

}  // namespace FaxSignal

namespace T30 {

namespace {
struct Name {
    BYTE fcf;
    const char* text;
};
constexpr Name kNames[] = {
    {0x00, "NULL"}, {0x01, "DIS"}, {0x02, "CSI"},  {0x03, "PWD1"},   {0x04, "NSF"},    {0x05, "SEP"},    {0x21, "CFR"},
    {0x22, "FTT"},  {0x23, "CTR"}, {0x31, "MCF"},  {0x32, "RTN"},    {0x33, "RTP"},    {0x34, "PIN"},    {0x35, "PIP"},
    {0x36, "RR"},   {0x37, "RNR"}, {0x38, "ERR"},  {0x3D, "PPR"},    {0x3F, "FDM"},    {0x41, "DCS"},    {0x42, "TSI"},
    {0x43, "SUB"},  {0x44, "NSS"}, {0x45, "PWD2"}, {0x48, "CTC"},    {0x58, "CRP"},    {0x5F, "DCN"},    {0x71, "EOM"},
    {0x72, "MPS"},  {0x73, "EOR"}, {0x74, "EOP"},  {0x79, "PRIEOM"}, {0x7A, "PRIMPS"}, {0x7C, "PRIEOP"}, {0x7D, "PPS"},
};
constexpr const char* kModulation[9] = {nullptr,    "v27-2400", "v27-4800",  "v29-7200", "v29-9600",
                                        "v17-7200", "v17-9600", "v17-12000", "v17-14400"};
}  // namespace

const char* GetFrameName(BYTE fcf, NameBuffer& scratch) {
    // The top bit of the FCF is masked before lookup, so both forms share a name. Unknown values
    // are printed into scratch, which must stay alive while the returned text is used.
    const BYTE key = fcf & 0x7F;
    for (const Name& n : kNames)
        if (n.fcf == key) return n.text;
    std::snprintf(scratch.text, sizeof scratch.text, "HDLC=%02X", fcf);
    return scratch.text;
}

const char* ModulationName(BYTE dataType) {
    return dataType >= 1 && dataType <= T38::kMaxDataType ? kModulation[dataType] : nullptr;
}

BYTE LimitDISRate(BYTE octet, DWORD maxRate) {
    // The rate field is bits 2-5 of the octet. Under a 9600 limit, 13 becomes 12; under 4800, 12
    // and 13 become 4; other limits and rates pass unchanged.
    DWORD rate = (octet >> 2) & 0x0F;
    if (maxRate == 9600 && rate == 13)
        rate = 12;
    else if (maxRate == 4800 && (rate == 13 || rate == 12))
        rate = 4;
    return static_cast<BYTE>((octet & ~0x3C) | rate << 2);
}

// Moves one octet through a DIS or DCS information field. DIS octets are edited in place, the DCS
// rate is read out, and any other state is returned unchanged.
FrameState TrackInfoOctet(FrameState state, BYTE* octet, const DISRules& rules, DWORD* rateCode, BOOL* validRate) {
    BYTE x = *octet;
    switch (state) {
    case FrameState::DIS1:  // bits 1-8: no V.8 capabilities over the relay
        *octet = x & ~0x04;
        return FrameState::DIS2;
    case FrameState::DIS2:  // bits 9-16: rate field; bit 16 two-dimensional coding
        if (!rules.enableECM && rules.clearTwoDimensional) x &= ~0x01;
        *octet = LimitDISRate(x, rules.maxFaxRate);
        return FrameState::DIS3;
    case FrameState::DIS3:  // bits 17-24; bit 24 extends the field
        return (x & 0x01) ? FrameState::DIS4 : FrameState::Info;
    case FrameState::DIS4:  // bits 25-32; bit 27 error correction mode
        if (!rules.enableECM) *octet = x & ~0x20;
        return FrameState::Info;
    case FrameState::DCS1: return FrameState::DCS2;
    case FrameState::DCS2: {
        // Example: rate 8 is valid and kept, while rate 2 is invalid and reported as 8.
        const DWORD rate = (x >> 2) & 0x0F;
        // 0, 1, 4, 5, 8, 9, 12 and 13 name a modulation; the others do not.
        *validRate = (rate & 0x02) == 0;
        *rateCode = *validRate ? rate : 8;
        return FrameState::Info;
    }
    default: return state;
    }
}

void LogName(T38LogCallback log, void* user, char direction, const char* name) {
    if (!log || !name) return;
    char text[24];
    // The direction character, the name and a trailing space; names too long for the 24-byte text
    // are cut short.
    std::snprintf(text, sizeof text, "%c%s ", direction, name);
    log(text, user);
}

}  // namespace T30
