// The whole configuration of one trunk of the gateway: its name and four groups of values read
// from the registry components "MediaGateway", "SIPController", "SController" and
// "STD2ZORTGateway", each with per-trunk overrides under "<component>.<trunk>".
#pragma once

#include "platform/wintypes.h"
#include "toolkit/ccoderlist.h"
#include "toolkit/cmediagatewaysettings.h"
#include "toolkit/cscontrollersettings.h"
#include "toolkit/csipcontrollersettings.h"
#include "toolkit/cstd2zortgatewaysettings.h"
#include "toolkit/estring.h"
#include "toolkit/rtpinfo.h"

// A plain value object: no lock, no pointers; copies are independent. Every member starts at its
// built-in default (m_CoderMask holds 0 and 18). None of its values is a secret, so its dump may
// be written anywhere; keep it so.
class CGatewaySettings {
public:
    CGatewaySettings();
    CGatewaySettings(const CGatewaySettings&) = default;
    CGatewaySettings& operator=(const CGatewaySettings&) = default;  // every member, no registry
    ~CGatewaySettings() = default;

    // Fills the whole object for the named trunk (NULL or "" for the unnamed trunk): the four
    // groups from their components with defaults, then, for a named trunk, the same four from
    // "<component>.<trunk>" without defaults, so that a trunk value overrides the module's.
    void Read(const char* trunkName);

    // Read one group from `component` (or `component`.`trunk`). Absent values give the default
    // when useDefaults is TRUE and leave the member otherwise, except the SController texts:
    // RTPSourceIP, AppendG711ToANI, ReportFaxExtension and FaxDNumber never take a default;
    // DiversionReason and DiversionUnknownReason become empty whenever absent.
    void ReadSController(const char* component, const char* trunk, BOOL useDefaults);
    void ReadSTD2ZORTGateway(const char* component, const char* trunk, BOOL useDefaults);

    // Parses the comma-separated codes of one registry text into `list` (at most ten; a field
    // that is no number gives 0; an empty field ends the list). No text back (absent, defaults
    // off) leaves the list unchanged. `component` is the full component name.
    void ReadCoderList(const char* component, const char* valueName, CCoderList& list, const char* defaultText,
                       BOOL useDefaults);
    // As ReadCoderList, into the coders of `media` only, with the text trimmed of white space and
    // the codes kept only where they occur in m_CoderMask.
    void ReadCoderUpdate(const char* component, const char* valueName, RTPInfo& media, const char* defaultText,
                         BOOL useDefaults);

    // The settings dump: four headed sections, one "<member> = <value>\n" line per value.
    // The trunk name is not part of it.
    eString Print() const;

    eString m_strTrunkName;                   // empty for the unnamed trunk
    CMediaGatewaySettings m_oMediaGateway;    // component "MediaGateway"
    CSIPControllerSettings m_oSIPController;  // component "SIPController"

    // Component "SController".
    VQ_SCONTROLLER_SETTINGS(VQ_SETTING_DECLARE)

    // Component "STD2ZORTGateway".
    CCoderList m_CoderMask;        // CoderMask, default "0,18"
    RTPInfo m_RTPInfoCoderUpdate;  // CoderUpdate: only its coders and their count are used
    CCoderList m_AppendCoderList;  // AppendCoderList, default ""
    VQ_STD2ZORTGATEWAY_SETTINGS(VQ_SETTING_DECLARE)
};
