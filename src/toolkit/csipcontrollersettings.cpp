/*
 * Loads and prints the SIP controller settings by expanding one settings-list macro, once with a
 * read step keyed by component and trunk and once with a print step.
 */
#include "toolkit/csipcontrollersettings.h"

#include "settingsio.h"

void CSIPControllerSettings::Read(const char* component, const char* trunk, BOOL useDefaults) {
    const std::string component_ = SettingsComponent(component, trunk);
    VQ_SIPCONTROLLER_SETTINGS(VQ_SETTING_READ)
}

eString CSIPControllerSettings::Print() const {
    std::string out_;
    VQ_SIPCONTROLLER_SETTINGS(VQ_SETTING_PRINT)
    return eString(out_.c_str());
}
