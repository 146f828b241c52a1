#pragma once

#include "Faultline/FLTContext.h"

#include <string>

// A crash context for tests, built in a fresh temporary report directory:
// paths, host state, log descriptor and level, the image table and the
// binary-images queue, marked initialised. Image tracking is started only
// when asked, and stopped again when the object goes.
//
// The context is process-wide: one object at a time. Its mapping is never
// given back, as in the program.
class FaultlineTestContext
{
public:
    explicit FaultlineTestContext(bool trackImages = false);
    ~FaultlineTestContext();
    FaultlineTestContext(const FaultlineTestContext &) = delete;
    FaultlineTestContext &operator=(const FaultlineTestContext &) = delete;

    FLTContext *context() const { return m_context; }
    const std::string &reportDirectory() const { return m_directory; }
    std::string path(const std::string &fileName) const { return m_directory + "/" + fileName; }
    // The text of sdk.log so far ("" when there is none).
    std::string sdkLog() const;
    void setMinimumLogLevel(int level);

private:
    FLTContext *m_context = nullptr;
    std::string m_directory;
    bool m_tracking = false;
};

// The whole content of a file; "" when it cannot be read.
std::string readWholeFile(const std::string &path);
