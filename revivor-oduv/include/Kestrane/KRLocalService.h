#pragma once

#include "Kestrane/KestraneExport.h"

#include <pf/Error.h>
#include <pf/Strings.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Runs one of the system's command-line lookup tools (nslookup, whois, dig)
// as a child process and hands back what it printed. The tool is found
// once, when the runner is made; every run has its own process and pipes,
// so runs of one runner may overlap.
class KESTRANE_EXPORT KRLocalService : public std::enable_shared_from_this<KRLocalService>
{
    struct PrivateTag
    { };

public:
    using Arguments = std::optional<std::vector<std::string>>;
    // Called once, on the main queue, with the output and the error exactly
    // as the blocking run left them: either, both or neither may be set.
    using CompletionHandler
        = std::function<void(const pf::str::OptString &output, const pf::OptError &error)>;

    static constexpr const char *kErrorDomain = "KRLocalService";
    // The tool wrote to its standard error; the description is that text.
    static constexpr long kStandardErrorCode = 1;
    // The tool, found when the runner was made, could not be started.
    static constexpr long kLaunchFailedCode = 2;
    // The tool had not ended within the runner's time limit and was
    // stopped; the description says so.
    static constexpr long kTimedOutCode = 3;
    // The tool printed more than its output limit and was stopped; the output
    // holds its lines up to the limit, and the description says so.
    static constexpr long kOutputTooLargeCode = 4;
    // The tool ended by a signal the runner did not send (its time and
    // output limits have codes of their own); the description names the
    // signal, then gives what the tool wrote to its standard error.
    static constexpr long kSignaledCode = 5;
    // The tool printed nothing and exited with a status other than 0; the
    // description gives the status, then what the tool wrote to its
    // standard error.
    static constexpr long kFailedExitCode = 6;
    // How much one output may hold unless set: a server that sends without
    // end (whois passes on whatever a referral's server says) must not fill
    // memory.
    static constexpr std::size_t kOutputLimit = 64 * 1024 * 1024;
    // How long one run may take: a server that never answers must not keep
    // a lookup open for good.
    static constexpr std::chrono::milliseconds kDefaultTimeout {30000};

    // How a run's standard output becomes its text.
    enum class OutputDecoding {
        // UTF-8 as it is; bytes that are not UTF-8 give no text at all.
        UTF8,
        // Every output gives a text and no byte is lost: UTF-8 as it is;
        // otherwise UTF-16 when it starts with a byte-order mark, else each
        // line that is UTF-8 as it is and each other line read as Latin-1.
        // Whois passes on the answers of several servers one after the
        // other, each in its own character set.
        AnyBytes,
    };

    // A runner for the tool, searched in the standard folders; nullptr when
    // none of them holds a usable one.
    static std::shared_ptr<KRLocalService> create(const std::string &service);
    // The same, searching the given folders instead.
    static std::shared_ptr<KRLocalService> create(const std::string &service,
                                                  std::vector<std::string> folders);
    static std::shared_ptr<KRLocalService> nslookupService();
    static std::shared_ptr<KRLocalService> whoisService();
    static std::shared_ptr<KRLocalService> digService();

    // The standard folders, in search order.
    static std::vector<std::string> standardPaths();

    // Use create().
    KRLocalService(PrivateTag, std::vector<std::string> paths, std::string path);

    const std::vector<std::string> &paths() const { return m_paths; }
    const std::string &path() const { return m_path; }
    // The time limit of every run started from now on; kDefaultTimeout
    // unless set. A run past it ends the tool (and whatever it started),
    // keeps the output printed so far and reports kTimedOutCode.
    std::chrono::milliseconds timeout() const { return m_timeout.load(); }
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout.store(timeout); }
    // The most output, in bytes, every run started from now on keeps;
    // kOutputLimit unless set. A run past it ends the tool, keeps the output
    // up to its last whole line within the limit and reports
    // kOutputTooLargeCode. Zero means no limit.
    std::size_t outputLimit() const { return m_outputLimit.load(); }
    void setOutputLimit(std::size_t bytes) { m_outputLimit.store(bytes); }
    // How every run started from now on decodes its output;
    // OutputDecoding::UTF8 unless set.
    OutputDecoding outputDecoding() const { return m_outputDecoding.load(); }
    void setOutputDecoding(OutputDecoding decoding) { m_outputDecoding.store(decoding); }
    // Whether every run started from now on reports a failure the tool did
    // not print: ended by a signal the runner did not send
    // (kSignaledCode), or an exit status other than 0 with nothing on
    // standard output (kFailedExitCode). False unless set: the exit status
    // is not looked at then. Output with a failing status is no failure
    // here (nslookup exits with 1 after printing that a name does not
    // exist).
    bool reportsFailedRuns() const { return m_reportsFailedRuns.load(); }
    void setReportsFailedRuns(bool reports) { m_reportsFailedRuns.store(reports); }

    // The first candidate "folder/service" that exists, is not a folder and
    // may be executed by this process; nullopt when none is.
    pf::str::OptString pathForService(const std::string &service) const;

    // Blocking runs: they return once the tool's output has ended. The
    // output is the standard output decoded as outputDecoding() says: empty
    // when the tool printed nothing, nullopt when the bytes are not UTF-8
    // under OutputDecoding::UTF8 (or the tool could not be started). With
    // an error out-argument, whatever the tool wrote to its standard error
    // comes back as an error of kErrorDomain, kStandardErrorCode; a launch
    // failure as kLaunchFailedCode, a run stopped at the time limit as
    // kTimedOutCode, one stopped at the output limit as
    // kOutputTooLargeCode, and, when reportsFailedRuns(), a failed run as
    // kSignaledCode or kFailedExitCode.
    pf::str::OptString executeWithArgs(const Arguments &args) const;
    pf::str::OptString executeWithArgs(const Arguments &args, pf::OptError *error) const;
    pf::str::OptString executeWithArg(const std::string &arg) const;
    pf::str::OptString executeWithArg(const std::string &arg, pf::OptError *error) const;

    // Asynchronous runs, on the global background queue; the handler is
    // called on the main queue. Without a handler nothing is run. The run
    // keeps the runner alive until the handler has been called.
    void executeWithArgs(const Arguments &args, CompletionHandler handler);
    void executeWithArg(const std::string &arg, CompletionHandler handler);

private:
    std::vector<std::string> m_paths;
    std::string m_path;
    std::atomic<std::chrono::milliseconds> m_timeout {kDefaultTimeout};
    std::atomic<std::size_t> m_outputLimit {kOutputLimit};
    std::atomic<OutputDecoding> m_outputDecoding {OutputDecoding::UTF8};
    std::atomic<bool> m_reportsFailedRuns {false};
};
