#include "Kestrane/KRLocalService.h"

#include <pf/ChildProcess.h>
#include <pf/DispatchQueue.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

pf::Error serviceError(long code, const std::string &description)
{
    return pf::Error(KRLocalService::kErrorDomain, code,
                     {{pf::kLocalizedDescriptionKey, description}});
}

std::string toolName(const std::string &path)
{
    return path.substr(path.find_last_of('/') + 1);
}

// "whois did not finish within 30 seconds and was stopped."
std::string timedOutDescription(const std::string &path, std::chrono::milliseconds limit)
{
    const std::string tool = toolName(path);
    char seconds[32];
    const long long ms = limit.count();
    if (ms % 1000 == 0)
        std::snprintf(seconds, sizeof seconds, "%lld", ms / 1000);
    else
        std::snprintf(seconds, sizeof seconds, "%.1f", double(ms) / 1000.0);
    return tool + " did not finish within " + seconds + (ms == 1000 ? " second" : " seconds")
        + " and was stopped.";
}

// "64 MiB", "512 KiB", "1000 bytes".
std::string sizeText(std::size_t bytes)
{
    constexpr std::size_t KiB = 1024;
    constexpr std::size_t MiB = KiB * KiB;
    if (bytes >= MiB && bytes % MiB == 0)
        return std::to_string(bytes / MiB) + " MiB";
    if (bytes >= KiB && bytes % KiB == 0)
        return std::to_string(bytes / KiB) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// "whois printed more than 64 MiB and was stopped; its output is cut there."
std::string tooLargeDescription(const std::string &path, std::size_t limit)
{
    return toolName(path) + " printed more than " + sizeText(limit)
        + " and was stopped; its output is cut there.";
}

bool isUsableTool(const std::string &candidate)
{
    struct stat info = {};
    return stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)
        && access(candidate.c_str(), X_OK) == 0;
}

} // namespace

std::shared_ptr<KRLocalService> KRLocalService::create(const std::string &service)
{
    return create(service, standardPaths());
}

std::shared_ptr<KRLocalService> KRLocalService::create(const std::string &service,
                                                       std::vector<std::string> folders)
{
    auto runner
        = std::make_shared<KRLocalService>(PrivateTag {}, std::move(folders), std::string());
    const auto path = runner->pathForService(service);
    if (!path)
        return nullptr;
    runner->m_path = *path;
    return runner;
}

std::shared_ptr<KRLocalService> KRLocalService::nslookupService()
{
    return create("nslookup");
}

std::shared_ptr<KRLocalService> KRLocalService::whoisService()
{
    return create("whois");
}

std::shared_ptr<KRLocalService> KRLocalService::digService()
{
    return create("dig");
}

std::vector<std::string> KRLocalService::standardPaths()
{
    return {"/usr/bin", "/usr/sbin", "/bin", "/sbin", "/usr/lib", "/usr/sharev", "/System"};
}

KRLocalService::KRLocalService(PrivateTag, std::vector<std::string> paths, std::string path)
    : m_paths(std::move(paths)), m_path(std::move(path))
{ }

pf::str::OptString KRLocalService::pathForService(const std::string &service) const
{
    for (const std::string &folder : m_paths) {
        std::string candidate = folder;
        if (candidate.empty() || candidate.back() != '/')
            candidate += '/';
        candidate += service;
        if (isUsableTool(candidate))
            return candidate;
    }
    return std::nullopt;
}

pf::str::OptString KRLocalService::executeWithArgs(const Arguments &args) const
{
    return executeWithArgs(args, nullptr);
}

pf::str::OptString KRLocalService::executeWithArgs(const Arguments &args, pf::OptError *error) const
{
    if (m_path.empty())
        return std::nullopt;
    // Both pipes are drained side by side, so a tool that fills one while
    // the other is being waited on cannot stall the run; standard error is
    // drained even when nobody wants it.
    pf::ChildProcess process(m_path, args.value_or(std::vector<std::string> {}));
    const std::chrono::milliseconds limit = timeout();
    process.setTimeout(limit);
    const std::size_t outputLimit = this->outputLimit();
    process.setOutputLimit(outputLimit);
    const pf::ChildProcessResult result = process.run();
    if (!result.launched()) {
        if (error)
            *error = serviceError(kLaunchFailedCode, result.error->localizedDescription());
        return std::nullopt;
    }
    if (error && result.outputLimitReached) {
        *error = serviceError(kOutputTooLargeCode, tooLargeDescription(m_path, outputLimit));
    } else if (error && result.timedOut) {
        *error = serviceError(kTimedOutCode, timedOutDescription(m_path, limit));
    } else if (error && !result.standardError.empty()) {
        *error = serviceError(kStandardErrorCode,
                              pf::str::sanitizeUtf8(pf::stringFromData(result.standardError)));
    }
    std::string output = pf::stringFromData(result.standardOutput);
    // Cut at the limit, the last line is most likely cut short (a character
    // even): the output ends with the last whole line.
    if (result.outputLimitReached)
        output.resize(output.rfind('\n') == std::string::npos ? 0 : output.rfind('\n') + 1);
    if (!pf::str::isValidUtf8(output))
        return std::nullopt;
    return output;
}

pf::str::OptString KRLocalService::executeWithArg(const std::string &arg) const
{
    return executeWithArgs(std::vector<std::string> {arg});
}

pf::str::OptString KRLocalService::executeWithArg(const std::string &arg, pf::OptError *error) const
{
    return executeWithArgs(std::vector<std::string> {arg}, error);
}

void KRLocalService::executeWithArgs(const Arguments &args, CompletionHandler handler)
{
    if (!handler)
        return;
    auto self = shared_from_this();
    pf::DispatchQueue::global(pf::DispatchQueue::QualityOfService::Background)
        ->async([self, args, handler = std::move(handler)] {
            pf::OptError error;
            pf::str::OptString output = self->executeWithArgs(args, &error);
            pf::DispatchQueue::main()->async(
                [self, handler, output = std::move(output), error = std::move(error)] {
                    handler(output, error);
                });
        });
}

void KRLocalService::executeWithArg(const std::string &arg, CompletionHandler handler)
{
    executeWithArgs(std::vector<std::string> {arg}, std::move(handler));
}
