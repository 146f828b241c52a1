// Packaging a processed report directory into one multipart upload file.

#include "Faultline/FLTFile.h"
#include "Faultline/FLTFileManager.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTPackageReportOperation.h"

#include "pf/Files.h"
#include "pf/testing/BoundedFifo.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// Fills a report directory, runs the packaging operation on it and takes the resulting multipart
// file apart again to compare each part with its source file. The fixture builds a store below a
// temporary root; start() does its work before it returns, so finalPath() can be checked right
// after it. The package's file name carries the boundary, which parseMultipart needs to find the
// parts, and gunzip restores their content. Other tests cover failure, cancelling, links and pipes
// in the report, very long files, and where the package lies while it grows.
std::string gunzip(const std::string &bytes)
{
    z_stream stream {};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, not a zlib one.
    inflateInit2(&stream, 16 + MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[4096];
    int result = Z_OK;
    // Input that stops early makes inflate return Z_BUF_ERROR once it can go no further, so the
    // loop ends and the marker text is returned instead of a partial result.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is what inflate left unused; only the filled front of the buffer is kept.
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string("<corrupt>");
}

// The disposition is the whole header line, the type just its value, and the body the raw bytes,
// still compressed for files.
struct Part
{
    std::string disposition;
    std::string type;
    std::string body;
};

// The parts of a multipart body, keyed by field name.
std::map<std::string, Part> parseMultipart(const std::string &body, const std::string &boundary)
{
    std::map<std::string, Part> parts;
    const std::string delimiter = "--" + boundary;
    size_t at = body.find(delimiter);
    while (at != std::string::npos) {
        // The 2 skips the line break after the delimiter.
        const size_t headerStart = at + delimiter.size() + 2;
        // Two dashes right after the boundary mark the closing delimiter, and no part follows it.
        if (body.compare(at + delimiter.size(), 2, "--") == 0)
            break;
        const size_t headerEnd = body.find("\r\n\r\n", headerStart);
        // The line break before a delimiter belongs to the delimiter and not to the body.
        // Searching for both together lets a compressed body contain line breaks of its own.
        const size_t next = body.find("\r\n" + delimiter, headerEnd);
        // A part without the end of its headers or without a following delimiter stops the parse;
        // the parts found so far are returned.
        if (headerEnd == std::string::npos || next == std::string::npos)
            break;
        Part part;
        std::istringstream headers(body.substr(headerStart, headerEnd - headerStart));
        for (std::string line; std::getline(headers, line);) {
            if (line.rfind("Content-Disposition:", 0) == 0)
                part.disposition = line;
            // "Content-Type: " with its space is 14 characters.
            if (line.rfind("Content-Type:", 0) == 0)
                part.type = line.substr(14);
        }
        // getline splits at the line feed and leaves the carriage return, which would spoil an
        // exact comparison.
        while (!part.type.empty() && (part.type.back() == '\r' || part.type.back() == ' '))
            part.type.pop_back();
        part.body = body.substr(headerEnd + 4, next - headerEnd - 4);
        // The first match is taken, and filename=" contains the same text, so the field name has
        // to come before the file name in the header.
        const size_t nameAt = part.disposition.find("name=\"") + 6;
        // A repeated field name overwrites the earlier part, so the size of the map counts
        // distinct names.
        parts[part.disposition.substr(nameAt, part.disposition.find('"', nameAt) - nameAt)] = part;
        // Moves past the line break to the dashes of the next delimiter, where the loop expects to
        // stand.
        at = next + 2;
    }
    return parts;
}

// The parts of the package a finished operation made, by field name, and
// the package's whole text; none when it made none.
struct Package
{
    std::string body;
    std::map<std::string, Part> parts;
};

std::optional<Package> packageOf(const FLTPackageReportOperation &operation)
{
    if (!operation.finalPath())
        return std::nullopt;
    const auto bytes = pf::files::readFile(*operation.finalPath());
    if (!bytes)
        return std::nullopt;
    Package package;
    package.body.assign(bytes->begin(), bytes->end());
    // The file is named by the boundary plus ".multipartmime", and that ending is 14 characters
    // long.
    const std::string name = operation.finalPath()->substr(operation.finalPath()->rfind('/') + 1);
    package.parts = parseMultipart(package.body, name.substr(0, name.size() - 14));
    return package;
}

// Each test gets a root directory of its own, so packages and leftovers of one test cannot be seen
// by another.
class PackagingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/crashkit-package-XXXXXX";
        m_root = mkdtemp(pattern);
        // Set before the store is made, so that its directories come to lie under the temporary
        // root and go away with it in TearDown.
        setenv("XDG_CACHE_HOME", (m_root + "/cache").c_str(), 1);
        m_store = std::make_shared<FLTFileManager>();
        // A fatal failure in SetUp keeps the test body from running with a store that is not
        // ready.
        ASSERT_TRUE(m_store->prepareForNewLaunch());
        m_report = m_store->processingPath() + "/run";
        pf::files::createDirectory(m_report);
    }
    void TearDown() override { pf::files::removeItem(m_root); }
    // Each call replaces the named file in the report directory, and the temporary stream is
    // closed before the call returns.
    void write(const std::string &name, const std::string &text)
    {
        std::ofstream(m_report + "/" + name, std::ios::binary) << text;
    }

    std::string m_root;
    std::shared_ptr<FLTFileManager> m_store;
    std::string m_report;
};

TEST_F(PackagingTest, everyFileGoesCompressedUnderItsNameAndThePackageIsNamedByItsBoundary)
{
    // The identity in this record supplies the two plain fields: api_key as it is, and session_id
    // under the name report_id.
    const std::string metadata = R"({"identity":{"api_key":"the-key","session_id":"abc123"}})"
                                 "\n";
    write("metadata.clsrecord", metadata);
    write("signal.clsrecord",
          R"({"signal":{"number":11}})"
          "\n");
    write("signal.clsrecord.symbolicated",
          R"({"threads":[]})"
          "\n");
    // A compressed copy left by an earlier run. It must neither become a part of its own, which
    // would make six, nor stand in for the real content of signal.clsrecord, checked by gunzip
    // below.
    write("signal.clsrecord.gz", "leftover");
    write("errors_a.clsrecord", "");
    auto operation = std::make_shared<FLTPackageReportOperation>(
        FLTInternalReport::reportWithPath(m_report), m_store);
    operation->start();
    ASSERT_TRUE(operation->finalPath());
    // The prepared directory holds the finished package and nothing else.
    EXPECT_EQ(m_store->preparedPathContents(), std::vector<std::string> {*operation->finalPath()});
    const std::string name = operation->finalPath()->substr(operation->finalPath()->rfind('/') + 1);
    ASSERT_EQ(name.substr(name.size() - 14), ".multipartmime");
    const std::string boundary = name.substr(0, name.size() - 14);

    const auto bytes = pf::files::readFile(*operation->finalPath());
    ASSERT_TRUE(bytes);
    const auto parts = parseMultipart(std::string(bytes->begin(), bytes->end()), boundary);
    ASSERT_EQ(parts.size(), 5u) << "api_key, report_id and three files";
    EXPECT_EQ(parts.at("api_key").body, "the-key");
    EXPECT_EQ(parts.at("report_id").body, "abc123");
    const std::map<std::string, std::string> files = {
        {"metadata.clsrecord", metadata},
        {"signal.clsrecord",
         R"({"signal":{"number":11}})"
         "\n"},
        {"signal.clsrecord.symbolicated",
         R"({"threads":[]})"
         "\n"},
    };
    for (const auto &[field, text] : files) {
        SCOPED_TRACE(field);
        const Part &part = parts.at(field);
        // The field keeps the record's plain name while the file name gains .gz, matching the
        // compressed body.
        EXPECT_NE(part.disposition.find("filename=\"" + field + ".gz\""), std::string::npos);
        EXPECT_EQ(part.type, "application/x-gzip");
        EXPECT_EQ(gunzip(part.body), text);
    }
    EXPECT_EQ(parts.count("errors_a.clsrecord"), 0u) << "empty files are left out";
}

TEST_F(PackagingTest, aFailedEncodingLeavesNoPackage)
{
    write("signal.clsrecord",
          R"({"signal":{"number":11}})"
          "\n");
    // A prepared directory that cannot be written to: removed under the
    // operation and replaced by a file.
    pf::files::removeItem(m_store->preparedPath());
    // With a plain file at this path, nothing can be created in it or moved into it, whatever
    // rights the test runs with.
    std::ofstream(m_store->preparedPath()) << "not a directory";
    auto operation = std::make_shared<FLTPackageReportOperation>(
        FLTInternalReport::reportWithPath(m_report), m_store);
    operation->start();
    EXPECT_FALSE(operation->finalPath());

    // The plain file has to go first so that the directory can be made again in its place.
    pf::files::removeItem(m_store->preparedPath());
    ASSERT_TRUE(m_store->prepareForNewLaunch());
    auto cancelled = std::make_shared<FLTPackageReportOperation>(
        FLTInternalReport::reportWithPath(m_report), m_store);
    // Cancelled before it starts, the operation must still accept start() but leave no result and
    // no file.
    cancelled->cancel();
    cancelled->start();
    EXPECT_FALSE(cancelled->finalPath());
    EXPECT_TRUE(pf::files::contentsOfDirectory(m_store->preparedPath())->empty())
        << "nothing left behind, not even under a dot name";
}

TEST_F(PackagingTest, onlyTheReportsOwnRegularFilesAreReadAndWritten)
{
    // Lies under the root, so TearDown removes it, but outside the report directory that is
    // packaged.
    const std::string outside = m_root + "/outside";
    pf::files::createDirectory(outside);
    std::ofstream(outside + "/secret.txt") << "secret of another program";
    std::ofstream(outside + "/victim.txt") << "victim's own content";
    const std::string metadata = R"({"identity":{"session_id":"abc123"}})"
                                 "\n";
    write("metadata.clsrecord", metadata);
    // A link where a record belongs, and one where its compressed copy goes.
    ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), (m_report + "/notes.clsrecord").c_str()),
              0);
    // Opening this name for writing in the usual way would follow the link and overwrite
    // victim.txt.
    ASSERT_EQ(
        ::symlink((outside + "/victim.txt").c_str(), (m_report + "/metadata.clsrecord.gz").c_str()),
        0);
    pf::testing::BoundedFifo fifo(m_report + "/pipe.clsrecord");
    ASSERT_TRUE(fifo.made());

    auto operation = std::make_shared<FLTPackageReportOperation>(
        FLTInternalReport::reportWithPath(m_report), m_store);
    operation->start();
    EXPECT_FALSE(fifo.released()) << "packaging waited for the pipe's writer";
    const auto package = packageOf(*operation);
    ASSERT_TRUE(package);
    const auto &parts = package->parts;
    EXPECT_EQ(parts.count("notes.clsrecord"), 0u);
    EXPECT_EQ(parts.count("pipe.clsrecord"), 0u);
    // A compressed copy would not show up in this search, so the absence of the notes.clsrecord
    // part is checked as well.
    EXPECT_EQ(package->body.find("secret of another program"), std::string::npos);
    // The link in the place of the compressed copy must not cost the record itself: it is packaged
    // with its own content.
    ASSERT_EQ(parts.count("metadata.clsrecord"), 1u);
    EXPECT_EQ(gunzip(parts.at("metadata.clsrecord").body), metadata);
    // A victim file that had vanished would compare as empty data and fail too.
    EXPECT_EQ(pf::files::readFile(outside + "/victim.txt").value_or(pf::Data {}),
              pf::dataFromString("victim's own content"));
}

TEST_F(PackagingTest, aSymbolicatedStackLongerThanAnyRecordIsPackagedToo)
{
    // Each frame named: 260,000 frames of a deep recursion took 21 MB.
    const std::string frame = R"x({"pc":1234567,"symbol":"recurse(int)","offset":42},)x";
    std::string symbolicated;
    // The loop ends just above the length FLTFileReadSections accepts. That limit is for reading
    // records, and packaging must not apply it to a symbolicated copy. The text is not valid JSON,
    // which does not matter, as files are packaged as bytes.
    while (symbolicated.size() <= FLTFileMaximumReadLength + frame.size())
        symbolicated += frame;
    symbolicated += "\n";
    write("mach_exception.clsrecord.symbolicated", symbolicated);
    // Metadata without an identity does not prevent a package.
    write("metadata.clsrecord", "{}\n");
    auto operation = std::make_shared<FLTPackageReportOperation>(
        FLTInternalReport::reportWithPath(m_report), m_store);
    operation->start();
    const auto package = packageOf(*operation);
    ASSERT_TRUE(package);
    const auto &parts = package->parts;
    ASSERT_EQ(parts.count("mach_exception.clsrecord.symbolicated"), 1u);
    EXPECT_EQ(gunzip(parts.at("mach_exception.clsrecord.symbolicated").body), symbolicated);
}

TEST_F(PackagingTest, aPackageGrowsInsideItsReportAndEntersPreparedWhole)
{
    // Enough incompressible bytes for the package to take a while.
    std::string noise(4 << 20, '\0');
    // A fixed seed gives the same bytes on each run. The product wraps at 32 bits, and the top
    // byte is used because the low bits of such a generator repeat quickly: the first state is
    // 1015568748, whose top byte is 60.
    uint32_t state = 1;
    for (char &byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    for (const char *name : {"a.clsrecord", "b.clsrecord", "c.clsrecord"})
        write(name, noise);
    // A directory that cannot be listed counts as having no hidden entries.
    const auto hiddenIn = [](const std::string &directory) {
        for (const std::string &entry :
             pf::files::contentsOfDirectory(directory).value_or(std::vector<std::string> {})) {
            if (entry[0] == '.')
                return true;
        }
        return false;
    };
    // Written by the packaging thread and polled by this one, hence atomic. The two flags below
    // are touched by the test's own thread alone.
    std::atomic<bool> done = false;
    bool hiddenInPrepared = false;
    bool hiddenInReport = false;
    auto operation = std::make_shared<FLTPackageReportOperation>(
        FLTInternalReport::reportWithPath(m_report), m_store);
    std::thread packaging([&] {
        operation->start();
        done = true;
    });
    // A process that ends now leaves the partial package in its report,
    // which the next start packages anew and then removes, never in
    // "prepared", which nothing ever clears of dot names.
    while (!done) {
        // Once seen, a hidden name stays noted, even if a later look no longer finds it.
        hiddenInPrepared = hiddenInPrepared || hiddenIn(m_store->preparedPath());
        hiddenInReport = hiddenInReport || hiddenIn(m_report);
    }
    // The join comes before finalPath() is read, so the operation's results are no longer being
    // written by the other thread.
    packaging.join();
    EXPECT_FALSE(hiddenInPrepared);
    EXPECT_TRUE(hiddenInReport) << "the partial package was never seen";
    ASSERT_TRUE(operation->finalPath());
    EXPECT_EQ(m_store->preparedPathContents(), std::vector<std::string> {*operation->finalPath()});
    EXPECT_FALSE(hiddenIn(m_store->preparedPath()));
    // The partial file's dot name must be gone from both directories once the package stands under
    // its final name.
    EXPECT_FALSE(hiddenIn(m_report));
}

} // namespace
