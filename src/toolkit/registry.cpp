/*
 * Reads and writes values under HKEY_LOCAL_MACHINE\SOFTWARE\Ostrand\<component>\CurrentVersion,
 * and keeps one process-wide cache of the texts and numbers already read. The Get functions look
 * in the cache first. Only on a miss do they read the store, and they add only successful reads to
 * the cache, so a failed read is tried again on the next call. Numbers are cached as hex text and
 * parsed back on a hit. The cache is created by the first Get or by CreateRegistryCache, emptied
 * by ClearRegistryCache and freed by DeleteRegistryCache. Writes go straight to the store and
 * leave the cache alone.
 */
#include "toolkit/registry.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/settingsstore.h"
#include "toolkit/ctkcache.h"

namespace {

using RegistryCache = CTKCache<CTKString>;

// Lookups and adds are made on the cache object itself, outside this mutex.
std::mutex g_cacheMutex;  // creation and destruction of the cache
std::atomic<RegistryCache*> g_cache{nullptr};

// The cache, created by the first reader only even when several threads read first.
RegistryCache* Cache() {
    RegistryCache* cache = g_cache.load(std::memory_order_acquire);
    if (cache) return cache;
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    // Loaded again under the lock: another thread may have created the cache between the first
    // load and the lock, and then its cache is returned instead of a second one.
    cache = g_cache.load(std::memory_order_relaxed);
    if (!cache) {
        cache = new RegistryCache(128, TRUE);
        g_cache.store(cache, std::memory_order_release);
    }
    return cache;
}

// The value name follows the component with no separator, so ("A","BC") and ("AB","C") share one
// entry. A null part counts as empty.
std::string CacheKey(const char* component, const char* valueName) {
    std::string key = component ? component : "";
    key += valueName ? valueName : "";
    return key;
}

// For example, component "Media" gives SOFTWARE\Ostrand\Media\CurrentVersion.
std::string ValueKeyPath(const char* component) {
    std::string path = "SOFTWARE\\Ostrand\\";
    path += component ? component : "";
    path += "\\CurrentVersion";
    return path;
}

// The cached text as an unsigned hex number, as strtoul reads it on a 32-bit unsigned long:
// leading blanks, a sign and "0x" are allowed, reading stops at the first other character, and
// a number beyond 32 bits gives 0xffffffff.
DWORD ParseHex(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    // A minus sign negates modulo 2^32: "-1" gives 0xffffffff.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // "0x" is skipped only when a hex digit follows it, so "0x" alone reads as 0 from its leading
    // zero and stops at the x.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
    unsigned long long value = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
        // OR-ing 0x20 lowercases A to F, so one formula serves both cases.
        const int d = (*p <= '9') ? *p - '0' : (*p | 0x20) - 'a' + 10;
        value = value * 16 + static_cast<unsigned>(d);
        // Returns at the first overflow, so the accumulator never wraps: "100000000" (nine digits)
        // gives 0xffffffff, even when a minus sign came before it.
        if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    const DWORD v = static_cast<DWORD>(value);
    return negative ? static_cast<DWORD>(0u - v) : v;
}

// Twelve bytes hold eight hex digits and the NUL. The text has no "0x" prefix, which ParseHex
// reads back to the same number: 3000 becomes "bb8".
CSmartPtr<CTKString> HexText(DWORD value) {
    char text[12];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return CSmartPtr<CTKString>(new CTKString(text));
}

// The number reader of GetDWORDFromRegistry and GetBOOLFromRegistry: the caller's variable is
// written only with a value that was found with the right type, or with the default.
LONG GetNumber(const char* component, const char* valueName, DWORD* out, DWORD defaultValue, BOOL useDefault) {
    RegistryCache* cache = Cache();
    const std::string key = CacheKey(component, valueName);
    CSmartPtr<CTKString> cached;
    // GetStringFromRegistry uses the same cache and the same key, so a text it cached earlier is
    // parsed here as hex: "10" gives 16.
    if (cache->Lookup(key.c_str(), cached)) {
        *out = ParseHex(*cached);
        return ERROR_SUCCESS;
    }
    DWORD value = 0;
    const LONG rc = ReadDWORDFromRegistry(component, valueName, &value);
    // Nothing is cached. The store's error code is returned even when the default was written.
    if (rc != ERROR_SUCCESS) {
        if (useDefault) *out = defaultValue;
        return rc;
    }
    cache->Add(key.c_str(), HexText(value));
    *out = value;
    return ERROR_SUCCESS;
}

}  // namespace

LONG ReadStringFromRegistry(const char* component, const char* valueName, CSmartPtr<CTKString>& out) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, ValueKeyPath(component).c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD type = 0;
    DWORD size = 0;
    // This first query asks only for the type and the size; no data buffer is passed.
    rc = RegQueryValueEx(key, valueName, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) {
        RegCloseKey(key);
        return rc;
    }
    // An expandable text is returned as stored; its variables are not expanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        RegCloseKey(key);
        return ERROR_INVALID_FUNCTION;
    }
    // One byte more than the data, always NUL: a text stored without its terminator ends with
    // its data.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    rc = RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    buffer[size] = '\0';
    // The assignment releases whatever string the handle held before.
    out = new CTKString(buffer.data());
    return ERROR_SUCCESS;
}

LONG ReadDWORDFromRegistry(const char* component, const char* valueName, DWORD* out) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, ValueKeyPath(component).c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD type = 0;
    DWORD size = sizeof(DWORD);
    // Writes straight into *out. A value of another type that is four bytes or shorter stays there
    // even though ERROR_INVALID_FUNCTION is returned; a longer value fails with ERROR_MORE_DATA.
    // GetNumber passes a local, so its caller's variable is not touched.
    rc = RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(out), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    return (type == REG_DWORD && size == sizeof(DWORD)) ? ERROR_SUCCESS : ERROR_INVALID_FUNCTION;
}

LONG GetStringFromRegistry(const char* component, const char* valueName, CSmartPtr<CTKString>& out,
                           const char* defaultText, BOOL useDefault) {
    RegistryCache* cache = Cache();
    const std::string key = CacheKey(component, valueName);
    if (cache->Lookup(key.c_str(), out)) return ERROR_SUCCESS;
    CSmartPtr<CTKString> value;
    const LONG rc = ReadStringFromRegistry(component, valueName, value);
    if (rc != ERROR_SUCCESS) {
        // The default string is not cached, and the caller still gets the store's error code.
        if (useDefault) out = new CTKString(defaultText);
        return rc;
    }
    cache->Add(key.c_str(), value);
    out = value;
    return ERROR_SUCCESS;
}

LONG GetDWORDFromRegistry(const char* component, const char* valueName, DWORD* out, DWORD defaultValue,
                          BOOL useDefault) {
    return GetNumber(component, valueName, out, defaultValue, useDefault);
}

LONG GetBOOLFromRegistry(const char* component, const char* valueName, BOOL* out, BOOL defaultValue, BOOL useDefault) {
    DWORD value = 0;
    const LONG rc = GetNumber(component, valueName, &value, static_cast<DWORD>(defaultValue), useDefault);
    // Without useDefault a failure leaves the caller's BOOL as it was. A success stores the number
    // as it was found, so 2 stays 2.
    if (rc == ERROR_SUCCESS || useDefault) *out = static_cast<BOOL>(value);
    return rc;
}

LONG GetAllocatedStringFromRegistry(const char* component, const char* valueName, char** out) {
    CSmartPtr<CTKString> value;
    // No default is asked for, so a missing value returns its error and leaves *out unset.
    const LONG rc = GetStringFromRegistry(component, valueName, value, nullptr, FALSE);
    if (rc != ERROR_SUCCESS) return rc;
    // The copy comes from strdup, so the caller frees it with free.
    char* copy = strdup(*value);
    if (!copy) return ERROR_NOT_ENOUGH_MEMORY;
    *out = copy;
    return ERROR_SUCCESS;
}

// Empties an existing cache instead of replacing it, so a pointer that Cache() has already
// returned still points to a live cache.
void CreateRegistryCache() {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    RegistryCache* cache = g_cache.load(std::memory_order_relaxed);
    if (cache) {
        cache->RemoveAll();
    } else {
        g_cache.store(new RegistryCache(128, TRUE), std::memory_order_release);
    }
}

void ClearRegistryCache() {
    // Does nothing when there is no cache; it never creates one.
    if (RegistryCache* cache = g_cache.load(std::memory_order_acquire)) cache->RemoveAll();
}

void DeleteRegistryCache() {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    // The next Get creates a new cache through Cache().
    delete g_cache.exchange(nullptr, std::memory_order_acq_rel);
}

LONG SetStringInRegistry(const char* component, const char* valueName, const char* text) {
    // The size counts the terminating NUL: "abc" stores 4 bytes. A null text writes a REG_SZ value
    // of size 0.
    const DWORD size = text ? static_cast<DWORD>(std::strlen(text) + 1) : 0;
    return WriteValueToRegistry(component, valueName, REG_SZ, reinterpret_cast<const BYTE*>(text), size);
}

// A value that is already cached keeps its old cached content after this write, until the cache is
// cleared.
LONG WriteValueToRegistry(const char* component, const char* valueName, DWORD type, const BYTE* data, DWORD size) {
    HKEY key = nullptr;
    // Opened with KEY_SET_VALUE only and never created, so a missing component key returns the
    // open's error.
    LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, ValueKeyPath(component).c_str(), 0, KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueEx(key, valueName, 0, type, data, size);
    RegCloseKey(key);
    return rc;
}
