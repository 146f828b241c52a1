#pragma once

// What an LNLANScannerPresenter tells its screen, on the main thread.
class LNLANScannerPresenterDelegate
{
public:
    virtual ~LNLANScannerPresenterDelegate() = default;

    virtual void mainPresenterIPSearchFinished() = 0;
    virtual void mainPresenterIPSearchCancelled() = 0;
    virtual void mainPresenterIPSearchFailed() = 0;
};
