/*
 * Reads and prints the media gateway settings, both expanded from the one settings list macro.
 */
#include "toolkit/cmediagatewaysettings.h"

#include "settingsio.h"

void CMediaGatewaySettings::Read(const char* component, const char* trunk, BOOL useDefaults) {
    const std::string component_ = SettingsComponent(component, trunk);
    VQ_MEDIAGATEWAY_SETTINGS(VQ_SETTING_READ)
}

CTKString CMediaGatewaySettings::Print() const {
    std::string out_;
    VQ_MEDIAGATEWAY_SETTINGS(VQ_SETTING_PRINT)
    return CTKString(out_.c_str());
}
