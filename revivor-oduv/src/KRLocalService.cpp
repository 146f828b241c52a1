#include "Kestrane/KRLocalService.h"

#include <pf/ChildProcess.h>
#include <pf/DispatchQueue.h>
#include <pf/StringEncoding.h>

#include <sys/stat.h>
#include <unistd.h>

#include <pf/Strings.h>

#include <cstdio>
#include <cstring>
#include <string_view>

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
    const long long ms = limit.count();
    // "0.5" as the screens write every other number of seconds.
    const std::string seconds
        = ms % 1000 == 0 ? std::to_string(ms / 1000) : pf::str::format("%.1f", double(ms) / 1000.0);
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

// The runner's own line, then what the tool wrote to its standard error.
std::string withStandardError(std::string description, const pf::Data &standardError)
{
    if (!standardError.empty())
        description += "\n" + pf::str::sanitizeUtf8(pf::stringFromData(standardError));
    return description;
}

// "whois was ended by signal SIGSEGV (Segmentation fault)."
std::string signaledDescription(const std::string &path, int signal)
{
    const char *abbreviation = sigabbrev_np(signal);
    const char *description = sigdescr_np(signal);
    const std::string name
        = abbreviation ? "SIG" + std::string(abbreviation) : "number " + std::to_string(signal);
    return toolName(path) + " was ended by signal " + name
        + (description ? " (" + std::string(description) + ")" : std::string()) + ".";
}

// "whois ended with exit status 1."
std::string failedExitDescription(const std::string &path, int status)
{
    return toolName(path) + " ended with exit status " + std::to_string(status) + ".";
}

// A failure the tool did not print. The signal of the runner's own stops
// (time and output limits) is no failure: those are reported first.
pf::OptError failedRunError(const std::string &path, const pf::ChildProcessResult &result)
{
    if (result.terminationSignal != 0)
        return serviceError(KRLocalService::kSignaledCode,
                            withStandardError(signaledDescription(path, result.terminationSignal),
                                              result.standardError));
    if (result.exitedNormally() && result.exitStatus != 0 && result.standardOutput.empty())
        return serviceError(KRLocalService::kFailedExitCode,
                            withStandardError(failedExitDescription(path, result.exitStatus),
                                              result.standardError));
    return std::nullopt;
}

// Every byte is the character of its number.
std::string latin1Text(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes)
        pf::str::appendUtf8(text, byte);
    return text;
}

// A line from a server that sends UTF-8 stays as it is, though another
// server's line before it was Latin-1.
std::string linewiseText(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view line
            = bytes.substr(0, end == std::string_view::npos ? end : end + 1);
        text += pf::str::isValidUtf8(line) ? std::string(line) : latin1Text(line);
        bytes.remove_prefix(line.size());
    }
    return text;
}

// UTF-16 announced by its byte-order mark; nullopt without one, or when the
// rest is not UTF-16 after all.
std::optional<std::string> utf16Text(std::string_view bytes)
{
    if (bytes.starts_with("\xff\xfe"))
        return pf::encoding::decode(bytes.substr(2), pf::UTF16LittleEndianStringEncoding);
    if (bytes.starts_with("\xfe\xff"))
        return pf::encoding::decode(bytes.substr(2), pf::UTF16BigEndianStringEncoding);
    return std::nullopt;
}

// The length of the output up to its last line feed. Output that starts
// with a UTF-16 byte-order mark is read as such when any bytes will do: its
// line feed is two bytes, at an even distance from the mark.
std::size_t lengthOfWholeLines(const std::string &output, KRLocalService::OutputDecoding decoding)
{
    const bool anyBytes = decoding != KRLocalService::OutputDecoding::UTF8;
    const bool little = output.starts_with("\xff\xfe");
    if (anyBytes && (little || output.starts_with("\xfe\xff"))) {
        const std::string_view lineFeed
            = little ? std::string_view("\n\0", 2) : std::string_view("\0\n", 2);
        for (std::size_t unit = output.size() & ~std::size_t(1); unit >= 4; unit -= 2) {
            if (std::string_view(output).substr(unit - 2, 2) == lineFeed)
                return unit;
        }
        return 0;
    }
    const std::size_t last = output.rfind('\n');
    return last == std::string::npos ? 0 : last + 1;
}

pf::str::OptString decodedOutput(const std::string &output, KRLocalService::OutputDecoding decoding)
{
    if (pf::str::isValidUtf8(output))
        return output;
    if (decoding == KRLocalService::OutputDecoding::UTF8)
        return std::nullopt;
    if (auto text = utf16Text(output))
        return text;
    return linewiseText(output);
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
    const pf::OptError failure
        = error && reportsFailedRuns() ? failedRunError(m_path, result) : std::nullopt;
    if (error && result.outputLimitReached) {
        *error = serviceError(kOutputTooLargeCode, tooLargeDescription(m_path, outputLimit));
    } else if (error && result.timedOut) {
        *error = serviceError(kTimedOutCode, timedOutDescription(m_path, limit));
    } else if (failure) {
        *error = failure;
    } else if (error && !result.standardError.empty()) {
        *error = serviceError(kStandardErrorCode,
                              pf::str::sanitizeUtf8(pf::stringFromData(result.standardError)));
    }
    std::string output = pf::stringFromData(result.standardOutput);
    // Cut at the limit, the last line is most likely cut short (a character
    // even): the output ends with the last whole line.
    if (result.outputLimitReached)
        output.resize(lengthOfWholeLines(output, outputDecoding()));
    return decodedOutput(output, outputDecoding());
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
