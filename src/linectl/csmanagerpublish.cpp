// The publication of the call statistics as key and value texts for a monitoring store.
#include "linectl/csmanager.h"
#include "linectlinternal.h"
#include "sipctl/sipmanager.h"

namespace {

// Gathers the call statistics as key and value texts. BuildStatistics copies the SIP message
// counts into the statistics object and adds the application's name, version, status, uptime and
// type under the statistics instance name as prefix. It then appends the statistics rows, and
// PublishStatistics builds such a list.
constexpr const char* kAppVersion = "15.5.0 EC";
constexpr const char* kAppType = "SIPGateway";

}  // namespace

void CSManager::BuildStatistics(CTKStringList& list) {
    m_pStatistics->SetReceivedMessageCount(m_pSIPManager->GetReceivedMessageCount());
    m_pStatistics->SetSentMessageCount(m_pSIPManager->GetSentMessageCount());
    const char* prefix = m_pStatistics->GetInstanceName();
    const LONGLONG now = linectl::NowSeconds();
    using namespace snmpcolumn;
    // The name published is the lowered instance name, while the prefix is the name given when the
    // statistics were initialized.
    AddPublishedText(list, prefix, AppName, -1, m_strInstanceName);
    AddPublishedText(list, prefix, AppVersion, -1, kAppVersion);
    AddPublishedNumber(list, prefix, AppStatus, -1, 1);
    // Uptime in whole seconds since construction: three hours gives 10800.
    AddPublishedNumber(list, prefix, AppUptime, -1, static_cast<int>(now - m_llCreationTime));
    AddPublishedText(list, prefix, AppType, -1, kAppType);
    m_pStatistics->PublishRows(list);
}

void CSManager::PublishStatistics() {
    CTKStringList list(128, TRUE);
    BuildStatistics(list);
}
