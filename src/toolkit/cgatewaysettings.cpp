#include "toolkit/cgatewaysettings.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settingsio.h"
#include "toolkit/ctkstring.h"
#include "toolkit/registry.h"
#include "toolkit/smartobject.h"

namespace {

constexpr const char* kCoderMaskDefault = "0,18";

// One field as the C library's atoi reads it (leading white space, an optional sign, the digits
// that follow; no digits give 0), but without atoi's undefined overflow: out-of-range values are
// held at the int limits.
DWORD ToCode(const char* field) {
    long value = std::strtol(field, nullptr, 10);
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<DWORD>(static_cast<int>(value));
}

// Replaces codes/count by the comma-separated codes of `text`: an empty field ends the list (so a
// final comma is ignored and a leading one gives no codes); codes after the tenth are dropped.
void ParseCoders(const char* text, DWORD* codes, DWORD& count, DWORD capacity) {
    count = 0;
    const char* rest = text;
    while (*rest) {
        const char* comma = std::strchr(rest, ',');
        if (comma == rest) break;
        if (count < capacity) codes[count++] = ToCode(rest);  // strtol stops at the comma
        if (!comma) break;
        rest = comma + 1;
    }
}

// The text of a coder-list value: the store's text, else the default text when defaults are on.
// False when no text comes back, so that the list is left unchanged.
bool CoderText(const char* component, const char* valueName, const char* defaultText, BOOL useDefaults,
               std::string& text) {
    CSmartPtr<CTKString> value;
    if (GetStringFromRegistry(component, valueName, value, nullptr, FALSE) == 0 && value != nullptr) {
        text = static_cast<const char*>(*value);
        return true;
    }
    if (!useDefaults) return false;
    text = defaultText ? defaultText : "";
    return true;
}

std::string CoderLine(const char* name, const DWORD* codes, DWORD count) {
    if (count > CCoderList::kMaxCoders) count = CCoderList::kMaxCoders;  // a list set by hand
    std::string line = std::string(name) + " = ";
    for (DWORD i = 0; i < count; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, i ? ", %d" : "%d", static_cast<int>(codes[i]));
        line += text;
    }
    return line + "\n";
}

}  // namespace

CGatewaySettings::CGatewaySettings() {
    ParseCoders(kCoderMaskDefault, m_CoderMask.m_dwCoders, m_CoderMask.m_dwCoderCount, CCoderList::kMaxCoders);
}

void CGatewaySettings::Read(const char* trunkName) {
    m_strTrunkName = trunkName ? trunkName : "";

    ReadSController("SController", nullptr, TRUE);
    ReadSTD2ZORTGateway("STD2ZORTGateway", nullptr, TRUE);
    m_oSIPController.Read("SIPController", nullptr, TRUE);
    m_oMediaGateway.Read("MediaGateway", nullptr, TRUE);

    if (trunkName && *trunkName) {
        ReadSController("SController", trunkName, FALSE);
        ReadSTD2ZORTGateway("STD2ZORTGateway", trunkName, FALSE);
        m_oSIPController.Read("SIPController", trunkName, FALSE);
        m_oMediaGateway.Read("MediaGateway", trunkName, FALSE);
    }
}

void CGatewaySettings::ReadSController(const char* component, const char* trunk, BOOL useDefaults) {
    const std::string component_ = SettingsComponent(component, trunk);
    VQ_SCONTROLLER_SETTINGS(VQ_SETTING_READ)
}

void CGatewaySettings::ReadSTD2ZORTGateway(const char* component, const char* trunk, BOOL useDefaults) {
    const std::string component_ = SettingsComponent(component, trunk);
    // The mask first: the update list is restricted by the mask just read.
    ReadCoderList(component_.c_str(), "CoderMask", m_CoderMask, kCoderMaskDefault, useDefaults);
    ReadCoderUpdate(component_.c_str(), "CoderUpdate", m_RTPInfoCoderUpdate, "", useDefaults);
    ReadCoderList(component_.c_str(), "AppendCoderList", m_AppendCoderList, "", useDefaults);
    VQ_STD2ZORTGATEWAY_SETTINGS(VQ_SETTING_READ)
}

void CGatewaySettings::ReadCoderList(const char* component, const char* valueName, CCoderList& list,
                                     const char* defaultText, BOOL useDefaults) {
    std::string text;
    if (!CoderText(component, valueName, defaultText, useDefaults, text)) return;
    ParseCoders(text.c_str(), list.m_dwCoders, list.m_dwCoderCount, CCoderList::kMaxCoders);
}

void CGatewaySettings::ReadCoderUpdate(const char* component, const char* valueName, RTPInfo& media,
                                       const char* defaultText, BOOL useDefaults) {
    std::string text;
    if (!CoderText(component, valueName, defaultText, useDefaults, text)) return;

    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t first = 0;
    size_t last = text.size();
    while (first < last && isSpace(text[first])) ++first;
    while (last > first && isSpace(text[last - 1])) --last;
    text = text.substr(first, last - first);

    DWORD parsed[RTPInfo::kMaxCoders];
    DWORD parsedCount = 0;
    ParseCoders(text.c_str(), parsed, parsedCount, RTPInfo::kMaxCoders);

    // Keep, in their order, the codes that the mask holds (a repeated code stays repeated).
    media.m_dwCoderCount = 0;
    for (DWORD i = 0; i < parsedCount; ++i) {
        for (DWORD m = 0; m < m_CoderMask.m_dwCoderCount; ++m) {
            if (m_CoderMask.m_dwCoders[m] == parsed[i]) {
                media.m_dwCoders[media.m_dwCoderCount++] = parsed[i];
                break;
            }
        }
    }
}

eString CGatewaySettings::Print() const {
    std::string out_;
    out_ += "\nMediaGateway:\n";
    out_ += static_cast<const char*>(m_oMediaGateway.Print());
    out_ += "\nSIPController:\n";
    out_ += static_cast<const char*>(m_oSIPController.Print());

    // The SController lines come in their own dump order.
    out_ += "\nSController:\n";
    std::string lines[VQ_SCONTROLLER_SETTINGS_COUNT + 1];
#define VQ_SCONTROLLER_LINE(key, member, def, kind, line) \
    lines[line] = SettingLine(settingkind::kind{}, #member, member);
    VQ_SCONTROLLER_SETTINGS(VQ_SCONTROLLER_LINE)
#undef VQ_SCONTROLLER_LINE
    for (const std::string& line : lines) out_ += line;

    out_ += "\nSTD2ZORTGateway:\n";
    out_ += CoderLine("m_CoderMask", m_CoderMask.m_dwCoders, m_CoderMask.m_dwCoderCount);
    out_ += CoderLine("m_RTPInfoCoderUpdate", m_RTPInfoCoderUpdate.m_dwCoders, m_RTPInfoCoderUpdate.m_dwCoderCount);
    out_ += CoderLine("m_AppendCoderList", m_AppendCoderList.m_dwCoders, m_AppendCoderList.m_dwCoderCount);
    VQ_STD2ZORTGATEWAY_SETTINGS(VQ_SETTING_PRINT)
    return eString(out_.c_str());
}
