/*
 * Builds the process-wide crash context over a new temporary directory and takes it down again in
 * a fixed order: tracking stops and its records are waited for, then the log descriptor is closed,
 * the global pointer cleared and the directory removed. The log reader and the level setter work
 * on that same directory and context.
 */
#include "FaultlineTestContext.h"

#include "Faultline/FLTBinaryImage.h"

#include "pf/Files.h"
#include "pf/StandardPaths.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

FaultlineTestContext::FaultlineTestContext(bool trackImages)
    : m_directory(pf::files::uniqueTemporaryPath(pf::paths::temporaryDirectory(), "fltreport."))
{
    pf::files::createDirectory(m_directory);
    m_context = FLTContextCreateFoundation(m_directory.c_str());
    if (trackImages) {
        FLTBinaryImageInit();
        m_tracking = true;
    }
    FLTContextMarkInitialized(m_context);
}

FaultlineTestContext::~FaultlineTestContext()
{
    if (m_tracking) {
        FLTBinaryImageStopTracking();
        FLTBinaryImageWaitForRecords();
    }
    if (m_context && m_context->writable && m_context->writable->sdkLogFd >= 0) {
        close(m_context->writable->sdkLogFd);
        // The mapping outlives this object, so the closed descriptor's number must not stay in it.
        m_context->writable->sdkLogFd = -1;
    }
    __atomic_store_n(&fltContext, nullptr, __ATOMIC_SEQ_CST);
    pf::files::removeItem(m_directory);
}

std::string FaultlineTestContext::sdkLog() const
{
    return readWholeFile(path("sdk.log"));
}

void FaultlineTestContext::setMinimumLogLevel(int level)
{
    __atomic_store_n(&m_context->writable->minimumLogLevel, level, __ATOMIC_SEQ_CST);
}

std::string readWholeFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
