// Next-launch processing of a crash file: addresses of this very process,
// recorded as a crash would record them, resolved through the images'
// symbol tables and written beside the crash file.

#include "FaultlineTestContext.h"
#include "unwind/Chains.h"

#include "Faultline/FLTBinaryImage.h"
#include "Faultline/FLTFile.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTProcessReportOperation.h"
#include "Faultline/FLTStackFrame.h"
#include "Faultline/FLTSymbolResolver.h"
#include "Faultline/FLTUtilities.h"

#include "pf/Files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace processing_fixture {
__attribute__((noinline)) int mangledTarget(int value)
{
    return value * 3 + 1;
}
} // namespace processing_fixture

namespace {

using nlohmann::json;

uint64_t addressOf(const void *function)
{
    return reinterpret_cast<uint64_t>(function);
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string threadsLine(const std::vector<std::vector<uint64_t>> &threads)
{
    json array = json::array();
    for (const auto &stack : threads)
        array.push_back({{"registers", json::object()}, {"stacktrace", stack}});
    return json {{"threads", array}}.dump() + "\n";
}

std::vector<json> symbolicated(const std::string &crashFile)
{
    const auto lines = FLTFileReadSections((crashFile + ".symbolicated").c_str(), false);
    if (!lines || lines->empty())
        return {};
    return (*lines)[0]["threads"].get<std::vector<json>>();
}

class ProcessingTest : public ::testing::Test
{
protected:
    ProcessingTest() : m_context(true) { FLTBinaryImageWaitForRecords(); }
    std::string file(const std::string &name) const { return m_context.path(name); }
    void process()
    {
        auto report = FLTInternalReport::create(m_context.reportDirectory(), "r");
        auto operation = std::make_shared<FLTProcessReportOperation>(
            report, std::make_shared<FLTSymbolResolver>());
        operation->start();
    }

    FaultlineTestContext m_context;
};

TEST_F(ProcessingTest, framesResolveToTheirFunctionsAndLibrary)
{
    const uint64_t f2 = addressOf(reinterpret_cast<const void *>(chain_fp_f2));
    const uint64_t f3 = addressOf(reinterpret_cast<const void *>(chain_fp_f3));
    const uint64_t target
        = addressOf(reinterpret_cast<const void *>(processing_fixture::mangledTarget));
    writeFile(file("signal.clsrecord"),
              R"({"signal":{"number":11}})"
              "\n" + threadsLine({{f3, f2 + 5, f3, target + 3}, {f2 + 1, 0}})
                  + threadsLine({{f2}}));
    process();
    const std::vector<json> threads = symbolicated(file("signal.clsrecord"));
    ASSERT_EQ(threads.size(), 2u) << "only the first threads line counts";
    const json &first = threads[0];
    ASSERT_EQ(first.size(), 4u);
    // Frame 0 is exact: a PC at a function's start is that function.
    EXPECT_EQ(first[0]["symbol"], "chain_fp_f3");
    EXPECT_EQ(first[0]["offset"], 0);
    EXPECT_FALSE(first[0].contains("raw_symbol")) << "plain C names are not demangled";
    EXPECT_EQ(first[1]["symbol"], "chain_fp_f2");
    EXPECT_EQ(first[1]["offset"], 5);
    // A return address at a function's start belongs to the code before it.
    EXPECT_NE(first[2]["symbol"], "chain_fp_f3");
    EXPECT_EQ(first[3]["symbol"], "processing_fixture::mangledTarget(int)");
    EXPECT_EQ(first[3]["raw_symbol"], "_ZN18processing_fixture13mangledTargetEi");
    EXPECT_EQ(first[3]["offset"], 3);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string program = self;
    EXPECT_EQ(first[1]["library"], program.substr(program.rfind('/') + 1));
    // Address 0 resolves to nothing, written with every key null.
    const json &unresolved = threads[1][1];
    EXPECT_TRUE(unresolved["symbol"].is_null());
    EXPECT_TRUE(unresolved.contains("raw_symbol") && unresolved["raw_symbol"].is_null());
    EXPECT_TRUE(unresolved["library"].is_null());
    EXPECT_EQ(unresolved["offset"], 0);
    EXPECT_FALSE(pf::files::exists(file("mach_exception.clsrecord.symbolicated")));
}

TEST_F(ProcessingTest, imagesAtOneBaseAnswerInRecordOrderAndUnknownImagesGiveNothing)
{
    FLTBinaryImageDetails self;
    const uint64_t f2 = addressOf(reinterpret_cast<const void *>(chain_fp_f2));
    FLTBinaryImageSlot slot;
    ASSERT_TRUE(FLTBinaryImageSafeFindImageForAddress(f2, &slot));
    const json stranger = {{"load",
                            {{"path", "/opt/elsewhere/libgone.so"},
                             {"uuid", "00112233445566778899aabbccddeeff00112233"},
                             {"base", slot.base},
                             {"size", slot.size}}}};
    const auto lines = FLTFileReadSections(file("binary_images.clsrecord").c_str(), false);
    ASSERT_TRUE(lines);
    std::string recorded;
    for (const json &line : *lines)
        recorded += line.dump() + "\n";

    struct Case
    {
        const char *name;
        std::string images;
        bool resolves;
    };
    const Case cases[] = {
        {"the stranger first", stranger.dump() + "\n" + recorded, false},
        {"the real image first", recorded + stranger.dump() + "\n", true},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        writeFile(file("binary_images.clsrecord"), row.images);
        writeFile(file("mach_exception.clsrecord"),
                  R"({"mach_exception":{}})"
                  "\n" + threadsLine({{f2 + 2}}));
        process();
        const std::vector<json> threads = symbolicated(file("mach_exception.clsrecord"));
        ASSERT_EQ(threads.size(), 1u);
        EXPECT_EQ(threads[0][0]["symbol"].is_string(), row.resolves) << threads[0][0];
    }
    writeFile(file("binary_images.clsrecord"), "");
    pf::files::removeItem(file("mach_exception.clsrecord.symbolicated"));
    process();
    EXPECT_FALSE(pf::files::exists(file("mach_exception.clsrecord.symbolicated")))
        << "no images, no symbolication";
}

TEST(ReportProcessing, demanglingKeepsBlockSuffixesAndLeavesOtherNames)
{
    struct Case
    {
        const char *name;
        std::optional<std::string> result;
    };
    const Case cases[] = {
        {"_ZN3foo3barEv", "foo::bar()"},     {"__Z3foov_block_invoke_2", "foo()_block_invoke_2"},
        {"__Z3_block_invoke", std::nullopt}, {"chain_fp_f1", std::nullopt},
        {"_Znot a name", std::nullopt},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FLTDemangleOperation::demangleSymbol(row.name), row.result);
    }
    EXPECT_FALSE(FLTDemangleOperation::demangleSymbol(nullptr));
}

TEST(ReportProcessing, anExceptionTypeNameIsDemangledInPlace)
{
    FaultlineTestContext context;
    const std::string path = context.path("exception.clsrecord");
    struct Case
    {
        const char *type;
        const char *name;
        const char *expected;
    };
    const Case cases[] = {
        {"c++", "St13runtime_error", "std::runtime_error"},
        {"c++", "const char *", "const char *"},
        {"custom", "St13runtime_error", "St13runtime_error"},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const std::string first = std::string(R"({"exception":{"type":")") + row.type
            + R"(","name":")" + FLTNSDataToHexString(row.name) + R"(","reason":"41","time":5}})";
        const std::string rest = R"({"threads":[]})"
                                 "\n"
                                 R"({"runtime":{}})"
                                 "\n";
        writeFile(path, first + "\n" + rest);
        const bool changed = FLTProcessReportOperation::demangleExceptionTypeName(path);
        EXPECT_EQ(changed, std::string(row.name) != row.expected);
        const auto lines = FLTFileReadSections(path.c_str(), false);
        ASSERT_TRUE(lines);
        ASSERT_EQ(lines->size(), 3u);
        EXPECT_EQ(FLTFileHexDecodeString((*lines)[0]["exception"]["name"]), row.expected);
        EXPECT_EQ((*lines)[0]["exception"]["time"], 5);
        std::ifstream input(path);
        std::string line;
        std::getline(input, line);
        EXPECT_LT(line.find("\"type\""), line.find("\"name\"")) << "key order kept";
    }
}

TEST_F(ProcessingTest, anExceptionRecordOfAnyShapeIsLeftAsItIs)
{
    // Records a crashed run may leave behind: none of them stops processing.
    const char *const lines[] = {
        R"({"exception":{"type":2,"name":"41"}})",
        R"({"exception":5})",
        R"({"exception":{"type":"c++","name":7}})",
        R"({"exception":null})",
        R"(["exception"])",
    };
    const std::string path = file("exception.clsrecord");
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        const std::string text = std::string(line) + "\n";
        writeFile(path, text);
        bool changed = true;
        EXPECT_NO_THROW(changed = FLTProcessReportOperation::demangleExceptionTypeName(path));
        EXPECT_FALSE(changed);
        EXPECT_NO_THROW(process());
        EXPECT_EQ(readWholeFile(path), text);
    }
}

} // namespace
