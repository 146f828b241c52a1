#pragma once

#include <LanScan/LNLANScannerPresenterDelegate.h>

#include <string>
#include <vector>

// A presenter delegate that notes how each sweep ended, in order.
class RecordingScreen : public LNLANScannerPresenterDelegate
{
public:
    std::vector<std::string> calls;
    void mainPresenterIPSearchFinished() override { calls.push_back("finished"); }
    void mainPresenterIPSearchCancelled() override { calls.push_back("cancelled"); }
    void mainPresenterIPSearchFailed() override { calls.push_back("failed"); }
};
