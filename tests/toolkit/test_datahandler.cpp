/*
 * Derives the smallest concrete CDataHandler, stubbing only its four pure virtual operations. It
 * then checks that the inherited SetCoder and SetRTPType return 0, and that a new handler held by
 * one CSmartPtr has a reference count of 1.
 */
#include <gtest/gtest.h>

#include "toolkit/cdatahandler.h"

namespace {

// The least a handler must provide: the four pure operations.
class MinimalHandler : public CDataHandler {
public:
    int GetData(BYTE*, DWORD, DWORD, DWORD*, char*) override { return 0; }
    int PutData(DWORD*, const BYTE*, DWORD) override { return 0; }
    int EnableChannel(DWORD) override { return 0; }
    int DisableChannel(DWORD) override { return 0; }
};

TEST(DataHandler, DefaultCoderAndTypeOperationsSucceedAndDoNothing) {
    CSmartPtr<CDataHandler> handler(new MinimalHandler);
    EXPECT_EQ(handler->SetCoder(3, 0x12), 0);
    EXPECT_EQ(handler->SetRTPType(3, 5), 0);
    EXPECT_EQ(handler->GetRefCount(), 1);
}

}  // namespace
