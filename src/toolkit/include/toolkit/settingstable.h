// Support for the settings blocks' value tables.
//
// Each settings block lists its registry values once, as an X-macro table with one row per
// value: registry key, member, built-in default and kind (and, where the dump order differs
// from the member order, the dump line). The members are declared from that table, and
// reading, defaults and the dump are generated from it too, so they cannot drift apart.
//
// Kinds and the member type they give:
//   Number     DWORD    a 32-bit number
//   Flag       DWORD    a flag, kept as stored (2 stays 2, not reduced to 1)
//   Samples    DWORD    a time given in seconds, kept in 8 kHz samples (seconds * 8000)
//   Text       eString  a text; absent with defaults on gives the default text
//   TextKeep   eString  a text without a default: absent keeps what the member holds
//   TextClear  eString  a text that becomes empty whenever it is absent, even in a trunk read
#pragma once

#define VQ_SETTING_TYPE_Number DWORD
#define VQ_SETTING_TYPE_Flag DWORD
#define VQ_SETTING_TYPE_Samples DWORD
#define VQ_SETTING_TYPE_Text eString
#define VQ_SETTING_TYPE_TextKeep eString
#define VQ_SETTING_TYPE_TextClear eString

// Declares one member with its built-in default as initializer.
#define VQ_SETTING_DECLARE(key, member, def, kind, ...) VQ_SETTING_TYPE_##kind member{def};
