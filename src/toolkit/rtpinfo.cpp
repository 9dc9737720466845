/*
 * Fills an RTPInfo from its constructor arguments, and Reset returns one to its empty state with a
 * default RFC 2833 payload type and a telephone event of 1.
 */
#include "toolkit/rtpinfo.h"

#include <cstring>

RTPInfo::RTPInfo(const char* address, WORD rtpPort, const DWORD* coders, DWORD count, WORD t38Port,
                 BYTE rfc2833PayloadType, DWORD rtpType, DWORD telephoneEvent, DWORD singleCoder)
    : m_wRTPPort(rtpPort),
      m_wT38Port(t38Port),
      m_byRFC2833PayloadType(rfc2833PayloadType),
      m_dwRTPType(rtpType),
      m_dwTelephoneEvent(telephoneEvent),
      m_dwSingleCoder(singleCoder) {
    if (address) {
        // strncpy leaves no NUL when the address fills the buffer, so the last byte is set to NUL:
        // a long address is cut to one character less than the buffer.
        std::strncpy(m_szIPAddress, address, sizeof(m_szIPAddress));
        m_szIPAddress[sizeof(m_szIPAddress) - 1] = '\0';
    }
    if (coders) {
        // Coders beyond kMaxCoders are dropped without an error.
        m_dwCoderCount = count > kMaxCoders ? kMaxCoders : count;
        std::memcpy(m_dwCoders, coders, m_dwCoderCount * sizeof(DWORD));
    }
}

// Only the coder count is cleared; the coder array keeps its old entries.
void RTPInfo::Reset() {
    m_szIPAddress[0] = '\0';
    m_wRTPPort = 0;
    m_dwCoderCount = 0;
    m_wT38Port = 0;
    m_byRFC2833PayloadType = kDefaultRFC2833PayloadType;
    m_dwRTPType = 0;
    m_dwTelephoneEvent = 1;
    m_dwSingleCoder = 0;
}
