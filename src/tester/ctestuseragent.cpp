#include "tester/ctestuseragent.h"

CTestUserAgent::CTestUserAgent(int lines, void* userData)
    : m_pAgent(new SIPUAManager(lines, nullptr, userData, nullptr, userData)) {}

CTestUserAgent::~CTestUserAgent() {
    // The user agent's lines hold it until its line controller stops: without this Stop, a user
    // agent dropped unstopped (after its Start threw) would never be freed. A second Stop is
    // harmless.
    m_pAgent->Stop();
}

CSmartPtr<ITestUserAgent> CreateTestUserAgent(int lines, void* userData) {
    return CSmartPtr<ITestUserAgent>(new CTestUserAgent(lines, userData));
}
