// Next-launch processing of a crash file: addresses of this very process,
// recorded as a crash would record them, resolved through the images'
// symbol tables and written beside the crash file.

#include "FaultlineTestContext.h"
#include "unwind/Chains.h"

#include "Faultline/FLTBinaryImage.h"
#include "Faultline/FLTFile.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTProcessReportOperation.h"
#include "Faultline/FLTRecordNames.h"
#include "Faultline/FLTStackFrame.h"
#include "Faultline/FLTSymbolResolver.h"
#include "Faultline/FLTUtilities.h"

#include "pf/Files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fstream>
#include <limits>

#include <sys/resource.h>
#include <unistd.h>

namespace processing_fixture {
// Records addresses of functions in this very process as stack traces, runs the processing
// operation over the report directory and checks the names written beside each crash file. This
// function is kept out of line so that it has an address of its own and a mangled C++ name, while
// the chain_fp functions stand for plain C names. threadsLine builds the input, process() runs the
// operation and symbolicated() reads its output. The fixture waits for the image records first,
// since addresses are matched against them. Other tests call the image lookup and the demangling
// functions directly.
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

// One inner list is one thread, top frame first: {{16, 32}} gives a single thread whose stacktrace
// is [16,32]. Registers are present but empty.
std::string threadsLine(const std::vector<std::vector<uint64_t>> &threads)
{
    json array = json::array();
    for (const auto &stack : threads)
        array.push_back({{"registers", json::object()}, {"stacktrace", stack}});
    return json {{"threads", array}}.dump() + "\n";
}

// Gives one JSON array of frames per thread. An output file that is missing or has no readable
// line gives an empty vector, so tests check the size before they index.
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
    // The wait comes before any test body because tests read binary_images.clsrecord and write it
    // back changed.
    ProcessingTest() : m_context(true) { FLTBinaryImageWaitForRecords(); }
    std::string file(const std::string &name) const { return m_context.path(name); }
    // Each call makes a new report and a new resolver, so a test can rewrite the image list or a
    // crash file and process again without anything remembered from the run before.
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
    // Two threads on the first line, then a second threads line that must be ignored. f3 appears
    // both as frame 0 and further down, because the same address is treated differently in the two
    // places.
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
    // The offset is counted from the recorded address, so f2 + 5 gives 5 even though a return
    // address is looked up as part of the code before it.
    EXPECT_EQ(first[1]["offset"], 5);
    // A return address at a function's start belongs to the code before it.
    EXPECT_NE(first[2]["symbol"], "chain_fp_f3");
    EXPECT_EQ(first[3]["symbol"], "processing_fixture::mangledTarget(int)");
    // The raw name spells out its parts with their lengths: 18 characters of namespace, 13 of
    // function name, then i for int.
    EXPECT_EQ(first[3]["raw_symbol"], "_ZN18processing_fixture13mangledTargetEi");
    EXPECT_EQ(first[3]["offset"], 3);
    // readlink adds no terminating zero; the zeroed array and the length one short of its size
    // provide it.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string program = self;
    // The library is the last component of the image's path, here the test program itself.
    EXPECT_EQ(first[1]["library"], program.substr(program.rfind('/') + 1));
    // Address 0 resolves to nothing, written with every key null.
    const json &unresolved = threads[1][1];
    EXPECT_TRUE(unresolved["symbol"].is_null());
    // The key has to be there with a null value, which differs from the plain C frame above, where
    // it is left out.
    EXPECT_TRUE(unresolved.contains("raw_symbol") && unresolved["raw_symbol"].is_null());
    EXPECT_TRUE(unresolved["library"].is_null());
    EXPECT_EQ(unresolved["offset"], 0);
    // No mach_exception.clsrecord was written, so no output may appear for it.
    EXPECT_FALSE(pf::files::exists(file("mach_exception.clsrecord.symbolicated")));
}

TEST_F(ProcessingTest, imagesAtOneBaseAnswerInRecordOrderAndUnknownImagesGiveNothing)
{
    FLTBinaryImageDetails self;
    const uint64_t f2 = addressOf(reinterpret_cast<const void *>(chain_fp_f2));
    FLTBinaryImageSlot slot;
    // Looks up the image that really holds f2. Its base and size are given to the stranger, so
    // both records claim exactly the same addresses.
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
    // Of two images at one base the first recorded answers. If that one is not loaded in this
    // process the frame stays unnamed, and the lookup does not go on to the second.
    const Case cases[] = {
        {"the stranger first", stranger.dump() + "\n" + recorded, false},
        {"the real image first", recorded + stranger.dump() + "\n", true},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        writeFile(file("binary_images.clsrecord"), row.images);
        // Both rows write the same crash file, so the second run also has to replace the output of
        // the first.
        writeFile(file("mach_exception.clsrecord"),
                  R"({"mach_exception":{}})"
                  "\n" + threadsLine({{f2 + 2}}));
        process();
        const std::vector<json> threads = symbolicated(file("mach_exception.clsrecord"));
        ASSERT_EQ(threads.size(), 1u);
        EXPECT_EQ(threads[0][0]["symbol"].is_string(), row.resolves) << threads[0][0];
    }
    writeFile(file("binary_images.clsrecord"), "");
    // Removes the last row's output, which would otherwise satisfy the existence check wrongly.
    pf::files::removeItem(file("mach_exception.clsrecord.symbolicated"));
    process();
    EXPECT_FALSE(pf::files::exists(file("mach_exception.clsrecord.symbolicated")))
        << "no images, no symbolication";
}

TEST_F(ProcessingTest, anAddressBelongsToTheFirstSortedImageHoldingIt)
{
    const uint64_t top = std::numeric_limits<uint64_t>::max();
    const auto load = [](uint64_t base, uint64_t size, const char *name) {
        return json {{"load", {{"base", base}, {"size", size}, {"path", name}}}}.dump() + "\n";
    };
    const std::string path = file("images.clsrecord");
    // Sorted by base, "a" comes before "a2" because it was recorded first, and it covers 0x1000 to
    // 0x10fff with "b" inside it. "empty" holds no address. The end of "wraps" overflows to
    // 0x1000, so a test against base plus size would fail, while the distance from the base still
    // works: for the top address it is 0xfff, below 0x2000.
    writeFile(path,
              load(0x20000, 0x10, "c") + load(0x2000, 0x100, "b") + load(0x1000, 0x10000, "a")
                  + load(0x1000, 0x10, "a2") + load(0x30000, 0, "empty")
                  + load(top - 0xfff, 0x2000, "wraps"));
    FLTSymbolResolver resolver;
    ASSERT_TRUE(resolver.loadBinaryImagesFromFile(path));
    // The values sit on the edges: 0x10fff is the last byte of "a" and 0x11000 the first beyond
    // it; 0x2050 lies in both "a" and "b" and goes to "a".
    const std::pair<uint64_t, const char *> cases[] = {
        {0xfff, nullptr},       {0x1000, "a"},  {0x2050, "a"},      {0x10fff, "a"},
        {0x11000, nullptr},     {0x20005, "c"}, {0x20010, nullptr}, {0x30000, nullptr},
        {top - 0xfff, "wraps"}, {top, "wraps"},
    };
    for (const auto &[address, expected] : cases) {
        SCOPED_TRACE(address);
        const json *image = resolver.loadedBinaryImageForPC(address);
        if (!expected) {
            // The streamed part is evaluated only if the expectation fails, so the null pointer of
            // a passing case is not dereferenced.
            EXPECT_EQ(image, nullptr) << *image;
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ((*image)["path"], expected);
    }
}

TEST_F(ProcessingTest, longImageListsAndStacksAreResolvedInTime)
{
    // A runaway recursion records hundreds of thousands of frames, and a
    // leftover image list may be as long: processing runs at the next
    // launch, on the starting thread when that launch is urgent.
    constexpr uint64_t kImages = 40000;
    constexpr size_t kFrames = 200000;
    std::string images;
    for (uint64_t i = 1; i <= kImages; ++i)
        images += json {{"load", {{"base", i * 0x1000}, {"size", 0x800}}}}.dump() + "\n";
    images += readWholeFile(file("binary_images.clsrecord"));
    writeFile(file("binary_images.clsrecord"), images);
    const uint64_t f2 = addressOf(reinterpret_cast<const void *>(chain_fp_f2));
    // 0x10 lies below the first image, so nearly all frames take the path of an address that is
    // found nowhere.
    std::vector<uint64_t> stack(kFrames, 0x10);
    // The last byte of the second image: found in the list, but unnamed because that image is not
    // loaded.
    stack[kFrames / 2] = 0x2000 + 0x7ff;
    // The one real address comes last, behind all the others and in an image recorded after the
    // 40,000 made up ones.
    stack.back() = f2 + 1;
    writeFile(file("signal.clsrecord"), threadsLine({stack}));
    const auto start = std::chrono::steady_clock::now();
    process();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Comparing each of 200,000 frames with 40,000 images would take 8 billion steps; the bound is
    // wide enough for slow machines but not for such growth.
    EXPECT_LT(elapsed, std::chrono::seconds(60));
    const std::vector<json> threads = symbolicated(file("signal.clsrecord"));
    ASSERT_EQ(threads.size(), 1u);
    ASSERT_EQ(threads[0].size(), kFrames);
    EXPECT_EQ(threads[0].back()["symbol"], "chain_fp_f2");
    EXPECT_TRUE(threads[0][kFrames / 2]["symbol"].is_null()) << "an image not loaded now";
}

TEST_F(ProcessingTest, aStackTooLongToPackageSymbolicatedIsNotSymbolicated)
{
    // Millions of one-digit entries fit in a record short enough to be
    // read; as frames they would take gigabytes, and their symbolicated
    // copy (hundreds of megabytes) could never be packaged.
    const auto zeros = [](size_t count) {
        std::string text;
        // A digit and a comma per entry; three entries give 0,0,0.
        text.reserve(2 * count);
        for (size_t i = 0; i < count; ++i)
            text += i ? ",0" : "0";
        return text;
    };
    // The two stacks together hold one frame more than the maximum while neither reaches beyond it
    // alone, so the limit has to count the frames of all threads.
    const size_t half = FLTProcessReportOperation::kMaximumSymbolicatedFrames / 2;
    writeFile(file("signal.clsrecord"),
              R"({"threads":[{"stacktrace":[)" + zeros(half) + R"(]},{"stacktrace":[)"
                  + zeros(FLTProcessReportOperation::kMaximumSymbolicatedFrames - half + 1)
                  + "]}]}\n");
    const uint64_t f2 = addressOf(reinterpret_cast<const void *>(chain_fp_f2));
    writeFile(file("mach_exception.clsrecord"), threadsLine({{f2 + 1}}));
    process();
    EXPECT_FALSE(pf::files::exists(file("signal.clsrecord.symbolicated")));
    const std::vector<json> threads = symbolicated(file("mach_exception.clsrecord"));
    ASSERT_EQ(threads.size(), 1u) << "the report's other crash files are symbolicated";
    EXPECT_EQ(threads[0][0]["symbol"], "chain_fp_f2");
}

TEST_F(ProcessingTest, symbolicatedFramesAreWrittenWholeOrNotAtAll)
{
    const uint64_t f2 = addressOf(reinterpret_cast<const void *>(chain_fp_f2));
    // Some 60 bytes a frame written: far past the file size allowed below.
    writeFile(file("signal.clsrecord"), threadsLine({std::vector<uint64_t>(20000, f2 + 1)}));
    {
        // A disk that fills while the frames are written.
        struct rlimit saved
        { };
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // Only the soft limit is lowered, because an ordinary process may raise that again up to
        // the hard limit but could not restore a lowered hard one.
        small.rlim_cur = 64 * 1024;
        // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write fail with an error the operation can handle, so this must come before
        // setrlimit.
        const auto previous = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        process();
        // The limit goes back first and the signal second, so there is no moment with a small
        // limit and the deadly default action.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
    }
    EXPECT_FALSE(pf::files::exists(file("signal.clsrecord.symbolicated")));
    // Searches by part of the name, to catch a temporary file under another name as well as the
    // output itself.
    const auto names = pf::files::contentsOfDirectory(m_context.reportDirectory());
    ASSERT_TRUE(names.has_value());
    for (const std::string &name : *names)
        EXPECT_EQ(name.find("symbolicated"), std::string::npos) << "left over: " << name;

    // A link in the output's place: replaced, the file it names untouched.
    const std::string outside = file("../outside.txt");
    writeFile(outside, "keep");
    // symlink fails if the name already exists, so the place is cleared first.
    pf::files::removeItem(file("signal.clsrecord.symbolicated"));
    ASSERT_EQ(symlink(outside.c_str(), file("signal.clsrecord.symbolicated").c_str()), 0);
    writeFile(file("signal.clsrecord"), threadsLine({{f2 + 1}}));
    process();
    EXPECT_EQ(readWholeFile(outside), "keep");
    const std::vector<json> threads = symbolicated(file("signal.clsrecord"));
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0][0]["symbol"], "chain_fp_f2");
    // This file lies beside the report directory and not in it, so the test removes it itself.
    pf::files::removeItem(outside);
}

TEST_F(ProcessingTest, recordsNestedFarTooDeepAreSkipped)
{
    // Each value is read by copying or rewriting it, which recurses once a
    // level: a hostile leftover would take down every next launch.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const uint64_t f2 = addressOf(reinterpret_cast<const void *>(chain_fp_f2));
    const std::string images = readWholeFile(file("binary_images.clsrecord"));
    // The deep line stands before the real images: skipping it must not lose those that follow, or
    // the frame below would stay unnamed.
    writeFile(file("binary_images.clsrecord"),
              R"({"load":{"base":1,"size":2,"path":)" + deep + "}}\n" + images);
    // The session identifier is in the skipped line, so the report falls back to its directory's
    // name, checked at the end.
    writeFile(file(FLTMetadataFile), R"({"identity":{"session_id":)" + deep + "}}\n");
    writeFile(file("exception.clsrecord"),
              R"({"exception":{"type":"c++","name":")" + FLTNSDataToHexString("St9bad_alloc")
                  + R"(","frames":)" + deep + "}}\n");
    // The deep value sits in the stack trace itself, the part that processing reads.
    writeFile(file("signal.clsrecord"),
              R"({"threads":[{"stacktrace":)" + deep + "}]}\n" + threadsLine({{f2 + 1}}));
    process();
    const std::vector<json> threads = symbolicated(file("signal.clsrecord"));
    ASSERT_EQ(threads.size(), 1u) << "the next threads line counts";
    EXPECT_EQ(threads[0][0]["symbol"], "chain_fp_f2");
    const auto report = FLTInternalReport::reportWithPath(m_context.reportDirectory());
    EXPECT_EQ(report->identifier(), FLTLastPathComponent(m_context.reportDirectory()));
}

TEST(ReportProcessing, demanglingKeepsBlockSuffixesAndLeavesOtherNames)
{
    struct Case
    {
        const char *name;
        std::optional<std::string> result;
    };
    // The block suffix is not part of the mangled name: _Z3foov alone gives foo(), and the suffix
    // is kept behind it. In the third row what remains is _Z3, which promises three characters and
    // has none, so there is no result. Names without the _Z prefix give none either.
    const Case cases[] = {
        {"_ZN3foo3barEv", "foo::bar()"},     {"__Z3foov_block_invoke_2", "foo()_block_invoke_2"},
        {"__Z3_block_invoke", std::nullopt}, {"chain_fp_f1", std::nullopt},
        {"_Znot a name", std::nullopt},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FLTDemangleOperation::demangleSymbol(row.name), row.result);
    }
    // A null name is accepted and gives no result.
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
    // The second name is not a mangled one and stays as written. The third would demangle, but its
    // record's type is not c++, so it must be left alone.
    const Case cases[] = {
        {"c++", "St13runtime_error", "std::runtime_error"},
        {"c++", "const char *", "const char *"},
        {"custom", "St13runtime_error", "St13runtime_error"},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        // The name is stored hex-encoded, so it has to be decoded, demangled and encoded again.
        // The other fields are there to show that they survive.
        const std::string first = std::string(R"({"exception":{"type":")") + row.type
            + R"(","name":")" + FLTNSDataToHexString(row.name) + R"(","reason":"41","time":5}})";
        // Two more lines behind the exception, which a rewrite of the first must carry over.
        const std::string rest = R"({"threads":[]})"
                                 "\n"
                                 R"({"runtime":{}})"
                                 "\n";
        writeFile(path, first + "\n" + rest);
        const bool changed = FLTProcessReportOperation::demangleExceptionTypeName(path);
        // The return value tells whether the name was changed, so it is true just for the row
        // whose expected name differs.
        EXPECT_EQ(changed, std::string(row.name) != row.expected);
        const auto lines = FLTFileReadSections(path.c_str(), false);
        ASSERT_TRUE(lines);
        ASSERT_EQ(lines->size(), 3u);
        EXPECT_EQ(FLTFileHexDecodeString((*lines)[0]["exception"]["name"]), row.expected);
        EXPECT_EQ((*lines)[0]["exception"]["time"], 5);
        // Read as text because the parsed object sorts its keys and would put "name" before "type"
        // whatever the file says. A rewrite through such an object would fail here.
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
        // Starts as true so that the check below passes only if the call returned and gave false.
        bool changed = true;
        EXPECT_NO_THROW(changed = FLTProcessReportOperation::demangleExceptionTypeName(path));
        EXPECT_FALSE(changed);
        // The same record goes through the whole operation too, which must neither throw nor
        // rewrite the file.
        EXPECT_NO_THROW(process());
        EXPECT_EQ(readWholeFile(path), text);
    }
}

} // namespace
