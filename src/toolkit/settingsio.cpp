#include "settingsio.h"

#include <cstdio>

#include "toolkit/ctkstring.h"
#include "toolkit/registry.h"
#include "toolkit/smartobject.h"

namespace {

// Settings kept in samples are given in seconds; the media clock runs at 8 kHz.
constexpr ULONGLONG kSamplesPerSecond = 8000;

std::string NumberLine(const char* name, DWORD value, const char* suffix) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return std::string(name) + " = " + text + suffix + "\n";
}

// Reads one text; true with `text` set when the store holds it.
bool ReadText(const char* component, const char* key, std::string& text) {
    CSmartPtr<CTKString> value;
    if (GetStringFromRegistry(component, key, value, nullptr, FALSE) != 0 || value == nullptr) return false;
    text = static_cast<const char*>(*value);
    return true;
}

}  // namespace

std::string SettingsComponent(const char* component, const char* trunk) {
    std::string name = component ? component : "";
    if (trunk && *trunk) {
        name += '.';
        name += trunk;
    }
    return name;
}

// The readers are asked without defaults and the rule is applied here, so that a wrongly typed
// value can never leave stray data in a member.
void ReadSetting(settingkind::Number, const char* component, const char* key, DWORD& member, DWORD def,
                 BOOL useDefaults) {
    DWORD value = 0;
    if (GetDWORDFromRegistry(component, key, &value, def, FALSE) == 0)
        member = value;
    else if (useDefaults)
        member = def;
}

void ReadSetting(settingkind::Flag, const char* component, const char* key, DWORD& member, DWORD def,
                 BOOL useDefaults) {
    BOOL value = 0;
    if (GetBOOLFromRegistry(component, key, &value, static_cast<BOOL>(def), FALSE) == 0)
        member = static_cast<DWORD>(value);  // kept as stored: 2 stays 2
    else if (useDefaults)
        member = def;
}

void ReadSetting(settingkind::Samples, const char* component, const char* key, DWORD& member, DWORD def,
                 BOOL useDefaults) {
    DWORD seconds = 0;
    if (GetDWORDFromRegistry(component, key, &seconds, def, FALSE) == 0) {
        // Saturate rather than wrap: a huge interval must not turn into a short one.
        const ULONGLONG samples = seconds * kSamplesPerSecond;
        member = samples > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(samples);
    } else if (useDefaults) {
        member = def;  // the default is already in samples: no scaling
    }
}

void ReadSetting(settingkind::Text, const char* component, const char* key, eString& member, const char* def,
                 BOOL useDefaults) {
    std::string text;
    if (ReadText(component, key, text))
        member = text.c_str();
    else if (useDefaults)
        member = def;
}

void ReadSetting(settingkind::TextKeep, const char* component, const char* key, eString& member, const char*, BOOL) {
    std::string text;
    if (ReadText(component, key, text)) member = text.c_str();
}

void ReadSetting(settingkind::TextClear, const char* component, const char* key, eString& member, const char*, BOOL) {
    std::string text;
    member = ReadText(component, key, text) ? text.c_str() : "";
}

std::string SettingLine(settingkind::Number, const char* name, DWORD value) { return NumberLine(name, value, ""); }
std::string SettingLine(settingkind::Flag, const char* name, DWORD value) { return NumberLine(name, value, ""); }
std::string SettingLine(settingkind::Samples, const char* name, DWORD value) {
    return NumberLine(name, value, " [samples]");
}
std::string SettingLine(settingkind::Text, const char* name, const eString& value) {
    return std::string(name) + " = " + static_cast<const char*>(value) + "\n";
}
std::string SettingLine(settingkind::TextKeep, const char* name, const eString& value) {
    return SettingLine(settingkind::Text{}, name, value);
}
std::string SettingLine(settingkind::TextClear, const char* name, const eString& value) {
    return SettingLine(settingkind::Text{}, name, value);
}
