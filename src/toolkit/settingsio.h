// Reading and dumping of settings-table rows, shared by the settings blocks' sources.
// Each kind of settingstable.h has one ReadSetting overload; rows dispatch on a tag type.
#pragma once

#include <string>

#include "platform/wintypes.h"
#include "toolkit/estring.h"

namespace settingkind {
struct Number {};
struct Flag {};
struct Samples {};
struct Text {};
struct TextKeep {};
struct TextClear {};
}  // namespace settingkind

// The registry component of a read: `component`, or `component`.`trunk` for a non-empty trunk.
std::string SettingsComponent(const char* component, const char* trunk);

// Each applies the rule of its kind: a value found replaces the member; an absent or wrongly
// typed one sets `def` when useDefaults is TRUE and leaves the member otherwise (TextKeep never
// takes a default, TextClear always empties).
void ReadSetting(settingkind::Number, const char* component, const char* key, DWORD& member, DWORD def,
                 BOOL useDefaults);
void ReadSetting(settingkind::Flag, const char* component, const char* key, DWORD& member, DWORD def, BOOL useDefaults);
void ReadSetting(settingkind::Samples, const char* component, const char* key, DWORD& member, DWORD def,
                 BOOL useDefaults);
void ReadSetting(settingkind::Text, const char* component, const char* key, eString& member, const char* def,
                 BOOL useDefaults);
void ReadSetting(settingkind::TextKeep, const char* component, const char* key, eString& member, const char* def,
                 BOOL useDefaults);
void ReadSetting(settingkind::TextClear, const char* component, const char* key, eString& member, const char* def,
                 BOOL useDefaults);

// One dump line, "<name> = <value>\n"; numbers as signed decimals (4294967295 as -1), a Samples
// value followed by " [samples]".
std::string SettingLine(settingkind::Number, const char* name, DWORD value);
std::string SettingLine(settingkind::Flag, const char* name, DWORD value);
std::string SettingLine(settingkind::Samples, const char* name, DWORD value);
std::string SettingLine(settingkind::Text, const char* name, const eString& value);
std::string SettingLine(settingkind::TextKeep, const char* name, const eString& value);
std::string SettingLine(settingkind::TextClear, const char* name, const eString& value);

// Expands one table row into a read of that row's member.
#define VQ_SETTING_READ(key, member, def, kind, ...) \
    ReadSetting(settingkind::kind{}, component_.c_str(), key, member, def, useDefaults);
// Expands one table row into its dump line appended to `out_`.
#define VQ_SETTING_PRINT(key, member, def, kind, ...) out_ += SettingLine(settingkind::kind{}, #member, member);
