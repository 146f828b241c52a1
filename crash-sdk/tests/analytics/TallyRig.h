#pragma once

// A controller on a temporary events directory with fixed time, UUIDs and
// metadata, a private notification centre, virtual back-off time and a
// power monitor the test sets; and readers for what the pipeline leaves
// on disk.

#include "../core/ImageFixtures.h"
#include "../support/VirtualClock.h"
#include "TallyFixtures.h"

#include "Tally/TLYFileUtils.h"
#include "Tally/TLYPowerMonitor.h"
#include "Tally/TLYTallyController.h"

#include "pf/Files.h"
#include "pf/Json.h"
#include "pf/NotificationCenter.h"

#include <zlib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tally_fixtures {

// Safe from any thread, as the system's monitor is: an uploader lets go of
// its handler in its destructor, on whichever thread drops it last.
class FakePowerMonitor : public TLYPowerMonitor
{
public:
    bool powerSaverEnabled() const override { return m_enabled; }
    void setChangeHandler(std::function<void()> handler) override
    {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    void set(bool enabled)
    {
        m_enabled = enabled;
        std::function<void()> handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_handler;
        }
        if (handler)
            handler();
    }

private:
    std::atomic<bool> m_enabled {false};
    std::mutex m_mutex;
    std::function<void()> m_handler;
};

inline std::string readFile(const std::string &path)
{
    const auto data = pf::files::readFile(path);
    return data ? std::string(data->begin(), data->end()) : std::string();
}

inline std::string gunzipBytes(const std::string &bytes)
{
    z_stream stream {};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return "<bad gzip>";
    std::string out;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    char buffer[16384];
    int result = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (result == Z_OK);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : "<cut gzip>";
}

// The gzip part of a package, between its head and the closing boundary.
inline std::string gzipOfPackage(const std::string &package)
{
    const std::string marker = "Content-Transfer-Encoding: binary\r\n\r\n";
    const std::size_t start = package.find(marker);
    const std::size_t end = package.rfind("\r\n--");
    if (start == std::string::npos || end == std::string::npos || end < start)
        return {};
    return package.substr(start + marker.size(), end - start - marker.size());
}

struct LogLine
{
    std::string time;
    std::string name;
    pf::Value json;
};

// Parses a log, checking every line's length column; a bad line fails.
inline std::vector<LogLine> parseLog(const std::string &text, bool *wellFormed = nullptr)
{
    std::vector<LogLine> lines;
    bool ok = text.empty() || text.back() == '\n';
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        const auto tab3 = line.find('\t', tab2 + 1);
        if (tab3 == std::string::npos) {
            ok = false;
            continue;
        }
        const std::string json = line.substr(tab3 + 1);
        if (std::to_string(json.size()) != line.substr(tab2 + 1, tab3 - tab2 - 1))
            ok = false;
        const auto value = pf::json::parse(json);
        if (!value)
            ok = false;
        lines.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
                         value.value_or(pf::Value())});
    }
    if (wellFormed)
        *wellFormed = ok;
    return lines;
}

// A scheduler that keeps its clock alive: uploads of a controller may still
// be retried after the test that made it has ended.
inline TRLNetworkClient::Scheduler sharedScheduler(const std::shared_ptr<VirtualClock> &clock)
{
    return [clock](double seconds, TRLNetworkClient::Block block) {
        clock->scheduler()(seconds, std::move(block));
    };
}

// Every log in a directory, whichever stage of the pipeline it reached.
inline std::vector<std::string> allLogsIn(const std::string &directory)
{
    std::vector<std::string> logs;
    for (const auto &path : TLYFileUtils::filesWithExtension("log", directory))
        logs.push_back(readFile(path));
    for (const auto &path : TLYFileUtils::filesWithExtension("gz", directory))
        logs.push_back(gunzipBytes(readFile(path)));
    for (const auto &path : TLYFileUtils::filesWithExtension("multipartmime", directory))
        logs.push_back(gunzipBytes(gzipOfPackage(readFile(path))));
    return logs;
}

// The same, in the order the logs were opened: by the log's own name
// (identifiers count up), which a package keeps as its part's file name.
inline std::vector<std::string> allLogsInOpeningOrder(const std::string &directory)
{
    std::map<std::string, std::string> byStem;
    for (const auto &path : TLYFileUtils::filesWithExtension("log", directory))
        byStem[TLYFileUtils::stem(path)] = readFile(path);
    for (const auto &path : TLYFileUtils::filesWithExtension("gz", directory))
        byStem[TLYFileUtils::stem(path)] = gunzipBytes(readFile(path));
    for (const auto &path : TLYFileUtils::filesWithExtension("multipartmime", directory)) {
        const std::string package = readFile(path);
        const std::string marker = "filename=\"";
        const std::size_t start = package.find(marker);
        const std::size_t end = package.find(".gz\"", start);
        if (start == std::string::npos || end == std::string::npos)
            continue;
        byStem[package.substr(start + marker.size(), end - start - marker.size())]
            = gunzipBytes(gzipOfPackage(package));
    }
    std::vector<std::string> logs;
    for (const auto &entry : byStem)
        logs.push_back(entry.second);
    return logs;
}

class TallyRig
{
public:
    // Fixed time and identifiers unless several processes share the
    // directory (their identifiers must differ).
    explicit TallyRig(bool fixedSeams = true)
    {
        if (fixedSeams)
            seams.emplace();
    }
    // Another run over the same directory; a killed child runs one too, so
    // it must make no directory of its own that nobody would remove.
    explicit TallyRig(const std::string &rootPath)
        : root(fixtures::TemporaryDirectory::None), m_rootPath(rootPath)
    { }

    std::shared_ptr<TLYTallyController> start(std::shared_ptr<const pf::Dictionary> settings
                                              = nullptr,
                                              std::optional<std::string> betaToken = std::nullopt)
    {
        TLYTallyController::Options options;
        options.rootDirectory = rootPath();
        options.metadata = TLYMetadata(metadataFields(betaToken));
        options.isFirstInstall = false;
        options.notificationCenter = &center;
        options.scheduler = sharedScheduler(m_clock);
        options.uniform = [] {
            return 0.5;
        };
        options.powerMonitor = power;
        options.settings = std::move(settings);
        options.ignoreTrellisSettings = true;
        controller = TLYTallyController::create(betaToken, std::move(options));
        return controller;
    }
    bool idle() { return controller->waitUntilIdle(std::chrono::seconds(20)); }
    std::string rootPath() const { return m_rootPath.empty() ? root.path() : m_rootPath; }
    std::string events() const { return rootPath() + "/events"; }
    std::set<std::string> files(const std::string &extension) const
    {
        return TLYFileUtils::filesWithExtension(extension, events());
    }
    std::vector<std::string> allLogs() const { return allLogsIn(events()); }
    VirtualClock &clock() { return *m_clock; }

    fixtures::TemporaryDirectory root;
    std::optional<FixedSeams> seams;
    pf::NotificationCenter center;
    std::shared_ptr<FakePowerMonitor> power = std::make_shared<FakePowerMonitor>();
    std::shared_ptr<TLYTallyController> controller;

private:
    std::shared_ptr<VirtualClock> m_clock = std::make_shared<VirtualClock>(false);
    std::string m_rootPath;
};

inline std::shared_ptr<const pf::Dictionary> settingsFrom(const std::string &json)
{
    const auto value = pf::json::parse(json);
    return std::make_shared<const pf::Dictionary>(
        value && value->dictionaryIf() ? *value->dictionaryIf() : pf::Dictionary {});
}

} // namespace tally_fixtures
