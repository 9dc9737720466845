// SIPLine: one getter or setter per dialog item. Each takes the line lock, reads or writes the
// dialog (0 = the current one) and hands out a copy: the receive thread may change or free the
// dialog's members as soon as the lock is released.
#include <cstring>

#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"

// Expands to a text getter. The eString is built inside the lambda, so the text is copied before
// WithDialog returns. The fallback is an empty eString, so an empty result looks the same whether
// the dialog is missing or its field is empty.
#define VQ_TEXT_GETTER(name, expr)                                                          \
    eString SIPLine::name(WORD dialog) {                                                    \
        return WithDialog(dialog, eString(""), [](SIPDialog& d) { return eString(expr); }); \
    }
// Expands to a value getter. Casting both the fallback and the lambda's result to type gives
// WithDialog one result type. A -1 fallback, as used for state, OLI and the drop fields, lets a
// caller tell a missing dialog from a stored 0.
#define VQ_VALUE_GETTER(type, name, fallback, expr)                                                                   \
    type SIPLine::name(WORD dialog) {                                                                                 \
        return WithDialog(dialog, static_cast<type>(fallback), [](SIPDialog& d) { return static_cast<type>(expr); }); \
    }

// Most of these copy a dialog member. GetDNIS takes the user part of the request URI,
// GetRemoteContactHost the host of the remote target, GetMorvelRequestBody the body of the last
// stored request, and GetANI and GetCallerName go through the dialog's own methods.
VQ_TEXT_GETTER(GetCallID, d.m_strCallID)
VQ_TEXT_GETTER(GetTrunkName, d.m_strTrunkName)
VQ_TEXT_GETTER(GetDNIS, d.m_RequestURI.GetUser())
VQ_TEXT_GETTER(GetDialPlan, d.m_strReceivedDialplan)
VQ_TEXT_GETTER(GetPrivateUser, d.m_strPrivateUser)
VQ_TEXT_GETTER(GetRemoteContactHost, d.m_RemoteTarget.GetHost())
VQ_TEXT_GETTER(GetRemoteUserAgent, d.m_strRemoteUserAgent)
VQ_TEXT_GETTER(GetRemoteServer, d.m_strRemoteServer)
VQ_TEXT_GETTER(GetChargeInfo, d.m_strChargeInfo)
VQ_TEXT_GETTER(GetCallPark, d.m_strCallPark)
VQ_TEXT_GETTER(GetRedirectNumber, d.m_strRedirectNumber)
VQ_TEXT_GETTER(GetRedirectInfo, d.m_strRedirectInfo)
VQ_TEXT_GETTER(GetSourceAddress, d.m_strSourceAddress)
VQ_TEXT_GETTER(GetPhoneModel, d.m_strPhoneModel)
VQ_TEXT_GETTER(GetServiceCode, d.m_strServiceCode)
VQ_TEXT_GETTER(GetFaxANI, d.m_strFaxANI)
VQ_TEXT_GETTER(GetMorvelBody, d.m_strMorvelEventBody)
VQ_TEXT_GETTER(GetMorvelRequestBody, d.m_LastMorvelRequest.Read().GetBody())
VQ_TEXT_GETTER(GetMorvelResponseBody, d.m_strLastMorvelResponseBody)
VQ_TEXT_GETTER(GetOptionsSourceAddress, d.m_strOptionsSourceHost)
VQ_TEXT_GETTER(GetANI, d.GetANI())
VQ_TEXT_GETTER(GetCallerName, d.GetCallerName())

VQ_VALUE_GETTER(WORD, GetRemoteContactPort, 0, d.m_RemoteTarget.GetPort())
VQ_VALUE_GETTER(WORD, GetSourcePort, 0, d.m_wSourcePort)
VQ_VALUE_GETTER(WORD, GetOptionsSourcePort, 0, d.m_wOptionsSourcePort)
VQ_VALUE_GETTER(int, GetDialogState, -1, d.m_nState)
VQ_VALUE_GETTER(int, GetClearingStatus, 0, d.m_nClearingStatus)
VQ_VALUE_GETTER(int, GetOLI, -1, d.m_nANI2Digits)
VQ_VALUE_GETTER(int, GetSourceRTPIndex, 0, d.m_nSourceRTPIndex)
VQ_VALUE_GETTER(int, GetDropTo, -1, d.m_nDropTo)
VQ_VALUE_GETTER(int, GetDropFrom, -1, d.m_nDropFrom)
VQ_VALUE_GETTER(BOOL, IsUpdateEnabled, 0, d.m_Settings.m_bEnableUpdate)
VQ_VALUE_GETTER(BOOL, IsOnHold, 0, d.m_bOnHold)
VQ_VALUE_GETTER(BOOL, IsDelayedOffer, 0, d.m_bDelayedOffer)
VQ_VALUE_GETTER(BOOL, IsEarlyAnswer, 0, d.m_bEarlyAnswer)
VQ_VALUE_GETTER(BOOL, IsRingback, 0, d.m_bRingback)
VQ_VALUE_GETTER(BOOL, IsMusicOnHold, 0, d.m_bMusicOnHold)
VQ_VALUE_GETTER(BOOL, IsPreferredCodec, 0, d.m_bPreferredCodec)
VQ_VALUE_GETTER(BOOL, IsModemCall, 0, d.m_bModem)
VQ_VALUE_GETTER(BOOL, IsModemG711, 0, d.m_bModemG711)
VQ_VALUE_GETTER(BOOL, IsT38FaxMode, 0, d.m_bT38FaxMode)
VQ_VALUE_GETTER(BOOL, IsFaxBypass, 0, d.m_bFaxBypass)
VQ_VALUE_GETTER(BOOL, IsSilenceSuppression, 0, d.m_bSilence)
VQ_VALUE_GETTER(BOOL, IsRemap403, 0, d.m_bRemap403)
VQ_VALUE_GETTER(BOOL, IsForceConnect, 0, d.m_bForceConnect)
VQ_VALUE_GETTER(BOOL, IsNoJBCForG711, 0, d.m_bNoJBC)
VQ_VALUE_GETTER(BOOL, IsCoderReorderAllowed, 0, d.m_bCoderReorderAllowed)
VQ_VALUE_GETTER(BOOL, IsCPEChanges, 0, d.m_bCPEChanges)
VQ_VALUE_GETTER(BOOL, IsE2ECN, 0, d.m_bE2ECN)
VQ_VALUE_GETTER(BOOL, IsE2ECNNoSDP, 0, d.m_bE2ECNNoSDP)
VQ_VALUE_GETTER(BOOL, IsPagingCall, 0, d.m_bPagingCall)
VQ_VALUE_GETTER(BOOL, IsRerouteAllowed, 0, d.m_bRerouteAllowed)
VQ_VALUE_GETTER(DWORD, GetRerouteTTL, 0, d.m_dwRerouteTTL)
VQ_VALUE_GETTER(char, GetDTMFDigit, 0, d.m_cDTMFDigit)
VQ_VALUE_GETTER(int, GetOptionsStatus, 0, d.m_nOptionsStatus)
VQ_VALUE_GETTER(DWORD, GetOptionsCSeq, 0, d.m_dwOptionsCSeq)
VQ_VALUE_GETTER(int, GetOptionsTimestamp, 0, d.m_nOptionsTimestamp)
VQ_VALUE_GETTER(int, GetReferStatus, 0, d.m_nNotifyStatus)
VQ_VALUE_GETTER(int, GetSRTPParam1, 0, d.m_nSRTPParam1)
VQ_VALUE_GETTER(int, GetSRTPParam2, 0, d.m_nSRTPParam2)

BOOL SIPLine::IsPresentationRestricted(WORD dialog) {
    // The dialog's result is passed through as it is, while the next two map a bool to TRUE or
    // FALSE.
    return WithDialog(dialog, FALSE, [](SIPDialog& d) { return d.IsPresentationRestricted(); });
}

BOOL SIPLine::IsListedPhoneModel(WORD dialog) {
    // The conditional turns the dialog's bool into TRUE or FALSE, so the lambda yields the same
    // kind of value as the FALSE fallback.
    return WithDialog(dialog, FALSE, [](SIPDialog& d) { return d.IsListedPhoneModel() ? TRUE : FALSE; });
}

BOOL SIPLine::IsPagingPhoneModel(WORD dialog) {
    return WithDialog(dialog, FALSE, [](SIPDialog& d) { return d.IsPagingPhoneModel() ? TRUE : FALSE; });
}

// The copy length is the size of d.m_SRTPKeyData, not the 64 in the parameter, so out must hold at
// least that many bytes. When the dialog is missing, out is left untouched and the result is
// false.
bool SIPLine::GetSRTPKeyData(BYTE out[64], WORD dialog) {
    return WithDialog(dialog, false, [out](SIPDialog& d) {
        std::memcpy(out, d.m_SRTPKeyData, sizeof d.m_SRTPKeyData);
        return true;
    });
}

// Gives 1 when there is no such dialog; otherwise it returns whatever the dialog's own selection
// returns.
int SIPLine::SelectSRTPCrypto(WORD dialog) {
    return WithDialog(dialog, 1, [](SIPDialog& d) { return d.SelectSRTPCrypto(); });
}

// Gives 1 when there is no such dialog, the same fallback that SelectSRTPCrypto uses.
int SIPLine::AcceptSRTPCrypto(WORD dialog) {
    return WithDialog(dialog, 1, [](SIPDialog& d) { return d.AcceptSRTPCrypto(); });
}

// The dialog fills key1, key2 and notCiscoSPA itself. When the dialog is missing, the result is 0
// and none of the three is written.
int SIPLine::GetSRTPKeys(BYTE* key1, BYTE* key2, int* notCiscoSPA, WORD dialog) {
    return WithDialog(dialog, 0, [&](SIPDialog& d) { return d.GetSRTPKeys(key1, key2, notCiscoSPA); });
}

int SIPLine::GetMaxSimCalls(int* direction, WORD dialog) {
    // Starts at 2, the direction reported when the dialog is missing, together with a count of -1.
    int dir = 2;
    // Both the count and the direction are read in one locked call, so they come from the same
    // state of the dialog.
    const int count = WithDialog(dialog, -1, [&dir](SIPDialog& d) {
        dir = d.m_nMaxSimCallsDirection;
        return d.m_nMaxSimCalls;
    });
    // direction is optional and skipped when null. Only the local copy is read here, after the
    // lock has been released.
    if (direction) *direction = dir;
    return count;
}

// Expands to a record getter. out is assigned only when the present test holds; otherwise it keeps
// its old value and the result is false, as it is when the dialog is missing.
#define VQ_RECORD_GETTER(type, name, present, member)           \
    bool SIPLine::name(type& out, WORD dialog) {                \
        return WithDialog(dialog, false, [&out](SIPDialog& d) { \
            if (!(present)) return false;                       \
            out = member;                                       \
            return true;                                        \
        });                                                     \
    }

// GetRemoteMedia fails until the remote SDP is known. The others use a present test of true, so
// they succeed whenever the dialog exists. The Diversion and History-Info lists are read from the
// stored INVITE.
VQ_RECORD_GETTER(RTPInfo, GetRemoteMedia, d.m_bRemoteSDPKnown, d.m_RemoteMedia)
VQ_RECORD_GETTER(RTPInfo, GetRequestedCoders, true, d.m_RequestedCoders)
VQ_RECORD_GETTER(RTPInfo, GetFaxANICoders, true, d.m_FaxANICoders)
VQ_RECORD_GETTER(SIPFrom, GetLocalParty, true, d.m_LocalParty)
VQ_RECORD_GETTER(SIPReferTo, GetReferTo, true, d.m_ReferTo)
VQ_RECORD_GETTER(SIPHeaderArray<SIPDiversion>, GetDiversionList, true, d.m_StoredInvite.GetDiversions())
VQ_RECORD_GETTER(SIPHeaderArray<SIPHistoryInfo>, GetHistoryInfoList, true, d.m_StoredInvite.GetHistoryInfos())

#define VQ_SETTER(name, type, body)                    \
    void SIPLine::name(type value, WORD dialog) {      \
        WithDialog(dialog, 0, [&value](SIPDialog& d) { \
            body;                                      \
            return 0;                                  \
        });                                            \
    }

VQ_SETTER(SetSessionTimer, BOOL, d.SetSessionTimer(value))
VQ_SETTER(SetGID, const char*, if (IsSafeSIPText(value)) d.m_strGID = value ? value : "")
VQ_SETTER(SetE2ECNAllowed, BOOL, d.m_bE2ECNAllowed = value)
VQ_SETTER(SetE2ECNNoSDPAllowed, BOOL, d.m_bE2ECNNoSDPAllowed = value)
VQ_SETTER(SetLocalMedia, const RTPInfo*, if (value) d.m_LocalMedia = *value)
VQ_SETTER(SetSingleCoder, int, d.SetSingleCoder(value))
VQ_SETTER(SetLocalRTPAddress, const char*, d.SetLocalRTPAddress(value))
