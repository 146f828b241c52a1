// What a user waits for when the program reads dig's answer: DigParser on
// generated dig outputs of growing size, each figure the median of turns
// that alternate between the sides compared, under glibc's default heap.
//
//  - Fresh process (the headline): one parse in a new process, as one
//    lookup runs, beside a line split of the same text in the same process.
//    The benchmark starts itself again for every turn and size.
//  - Whole process against `jc --dig` on the same text file: our probe
//    (kestrane_dig_probe, which reads the file and parses it) and jc, each
//    started, run and waited for.
//  - Repeated rounds: parse and line split alternating in one process.
//  - Memory: the heap a parsed answer holds, against the text's size.
//
// Every goal prints PASS or FAIL; see BenchSupport.h for the exit status.

#include "BenchDigOutput.h"
#include "BenchSupport.h"

#include <Kestrane/DigParser.h>

#include <pf/Strings.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSizes[] = {1000, 10000, 100000};
constexpr double kRatioGoal = 10;
constexpr double kGrowthGoal = 11;
constexpr double kMemoryGoal = 3;

using bench::digOutput;
using bench::kTurns;
using bench::median;
using bench::timeMs;

std::string readFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::size_t parseCount(const DigParser &parser, const std::string &text)
{
    const std::shared_ptr<DigResponse> response = parser.parse(text);
    return response ? response->answer().size() : 0;
}

std::size_t splitCount(const std::string &text)
{
    return pf::str::split(text, "\n").size();
}

// The child mode "--fresh FILE ORDER": one split and one parse of the file,
// in the order given (1: parse first), printed as "<parse_ms> <split_ms>
// <held_bytes>".
int freshChild(const char *path, bool parseFirst)
{
    const std::string text = readFile(path);
    const DigParser parser;
    double parseMs = 0;
    double splitMs = 0;
    std::size_t held = 0;
    std::size_t parsed = 0;
    std::size_t lines = 0;
    auto parse = [&] {
        const std::size_t before = heapInUse();
        std::shared_ptr<DigResponse> response;
        parseMs = timeMs([&] { response = parser.parse(text); });
        held = heapInUse() - before;
        parsed = response ? response->answer().size() : 0;
    };
    auto split = [&] {
        splitMs = timeMs([&] { lines = splitCount(text); });
    };
    if (parseFirst) {
        parse();
        split();
    } else {
        split();
        parse();
    }
    if (parsed == 0 || lines == 0)
        return 1;
    std::printf("%.4f %.4f %zu\n", parseMs, splitMs, held);
    return 0;
}

} // namespace

// Beside a growth goal: how much the line split alone, one pass over the
// text that keeps nothing, grows from 10,000 to 100,000 records. Above 10
// it shows the memory system's share: the larger text no longer fits the
// caches the smaller one stays in, and the parse reads the same text.
void printSplitGrowth(const char *kind, double growth)
{
    std::printf("digparser %s growth beside it: the line split alone records=100000/10000 "
                "split_ratio=%.2f\n",
                kind, growth);
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--fresh") == 0)
        return freshChild(argv[2], std::strcmp(argv[3], "1") == 0);

    bench::Verdicts verdicts("digparser");
    const std::string self = "/proc/self/exe";
    const std::string probe = bench::programDirectory() + "/kestrane_dig_probe";
    if (::access(probe.c_str(), X_OK) != 0)
        return verdicts.couldNotRun("the probe " + probe + " was not built");
    if (!bench::runProcess({"jc", "--version"}).succeeded)
        return verdicts.couldNotRun("jc --dig could not run (Debian package jc)");
    char directoryPattern[] = "/tmp/digparser-bench-XXXXXX";
    if (!::mkdtemp(directoryPattern))
        return verdicts.couldNotRun("cannot create a temporary directory");
    const std::string directory = directoryPattern;
    std::map<std::size_t, std::string> files;
    std::map<std::size_t, std::size_t> textSizes;
    for (std::size_t records : kSizes) {
        const std::string text = digOutput(records);
        files[records] = directory + "/dig-" + std::to_string(records) + ".txt";
        std::ofstream(files[records], std::ios::binary) << text;
        textSizes[records] = text.size();
    }
    auto cleanUp = [&] {
        for (const auto &[records, file] : files)
            ::unlink(file.c_str());
        ::rmdir(directory.c_str());
    };
    std::printf("digparser goals: parse/split ratio <= %.0f (fresh process and repeated "
                "rounds); growth 10,000 -> 100,000 records <= %.0f; whole process faster than "
                "jc --dig; heap held <= %.0fx the text; glibc's default heap; medians of %d "
                "alternated turns\n",
                kRatioGoal, kGrowthGoal, kMemoryGoal, kTurns);

    // Fresh processes, and whole processes against jc, turn after turn.
    std::map<std::size_t, std::vector<double>> freshParse, freshSplit, held, ours, jc;
    for (int turn = 0; turn < kTurns; ++turn) {
        for (std::size_t records : kSizes) {
            const std::string &file = files[records];
            const bench::ProcessRun fresh
                = bench::runProcess({self, "--fresh", file, turn % 2 ? "1" : "0"}, nullptr, true);
            double parseMs = 0, splitMs = 0;
            std::size_t heldBytes = 0;
            if (!fresh.succeeded
                || std::sscanf(fresh.output.c_str(), "%lf %lf %zu", &parseMs, &splitMs, &heldBytes)
                    != 3) {
                cleanUp();
                return verdicts.couldNotRun("the fresh-process parse failed");
            }
            freshParse[records].push_back(parseMs);
            freshSplit[records].push_back(splitMs);
            held[records].push_back(static_cast<double>(heldBytes));

            bench::ProcessRun runs[2];
            const bool jcFirst = turn % 2;
            runs[jcFirst ? 0 : 1] = bench::runProcess({"jc", "--dig"}, file.c_str());
            runs[jcFirst ? 1 : 0] = bench::runProcess({probe, file});
            const bench::ProcessRun &theirs = runs[jcFirst ? 0 : 1];
            const bench::ProcessRun &mine = runs[jcFirst ? 1 : 0];
            if (!theirs.succeeded || !mine.succeeded) {
                cleanUp();
                return verdicts.couldNotRun(!mine.succeeded ? "the probe failed"
                                                            : "jc --dig failed");
            }
            ours[records].push_back(mine.wallMs);
            jc[records].push_back(theirs.wallMs);
        }
    }
    for (std::size_t records : kSizes) {
        const double parseMs = median(freshParse[records]);
        const double splitMs = median(freshSplit[records]);
        verdicts.goal(parseMs / splitMs <= kRatioGoal,
                      pf::str::format("fresh records=%zu bytes=%zu parse_ms=%.3f split_ms=%.3f "
                                      "ratio=%.2f (goal <= %.0f)",
                                      records, textSizes[records], parseMs, splitMs,
                                      parseMs / splitMs, kRatioGoal));
        const double heldBytes = median(held[records]);
        const double perText = heldBytes / static_cast<double>(textSizes[records]);
        verdicts.goal(perText <= kMemoryGoal,
                      pf::str::format("memory records=%zu held_bytes=%.0f bytes_per_record=%.0f "
                                      "held/text=%.2f (goal <= %.0f)",
                                      records, heldBytes, heldBytes / double(records), perText,
                                      kMemoryGoal));
        const double oursMs = median(ours[records]);
        const double jcMs = median(jc[records]);
        verdicts.goal(oursMs < jcMs,
                      pf::str::format("process records=%zu ours_ms=%.2f jc_ms=%.2f "
                                      "(goal: ours < jc)",
                                      records, oursMs, jcMs));
    }
    const double freshGrowth = median(freshParse[100000]) / median(freshParse[10000]);
    verdicts.goal(freshGrowth <= kGrowthGoal,
                  pf::str::format("fresh growth records=100000/10000 parse_ratio=%.2f "
                                  "(goal <= %.0f)",
                                  freshGrowth, kGrowthGoal));
    printSplitGrowth("fresh", median(freshSplit[100000]) / median(freshSplit[10000]));

    // Repeated rounds in this process, parse and split alternating. Every
    // turn goes through all sizes, so that the growth compares sizes
    // measured under the same conditions: in blocks, one size could get a
    // slow spell of the machine that the next does not.
    const DigParser parser;
    std::map<std::size_t, std::string> texts;
    for (std::size_t records : kSizes)
        texts[records] = readFile(files[records].c_str());
    std::map<std::size_t, std::vector<double>> parseSamples, splitSamples;
    for (int turn = 0; turn < kTurns; ++turn) {
        for (std::size_t records : kSizes) {
            const std::string &text = texts[records];
            std::size_t parsed = 0, lines = 0;
            auto parse = [&] {
                parseSamples[records].push_back(timeMs([&] { parsed = parseCount(parser, text); }));
            };
            auto split = [&] {
                splitSamples[records].push_back(timeMs([&] { lines = splitCount(text); }));
            };
            if (turn % 2) {
                split();
                parse();
            } else {
                parse();
                split();
            }
            if (parsed != records || lines < records) {
                cleanUp();
                return verdicts.couldNotRun("the parse lost records");
            }
        }
    }
    std::map<std::size_t, double> repeatedParse, repeatedSplit;
    for (std::size_t records : kSizes) {
        const double parseMs = median(parseSamples[records]);
        const double splitMs = median(splitSamples[records]);
        repeatedParse[records] = parseMs;
        repeatedSplit[records] = splitMs;
        verdicts.goal(parseMs / splitMs <= kRatioGoal,
                      pf::str::format("repeated records=%zu parse_ms=%.3f split_ms=%.3f "
                                      "ratio=%.2f (goal <= %.0f)",
                                      records, parseMs, splitMs, parseMs / splitMs, kRatioGoal));
    }
    const double repeatedGrowth = repeatedParse[100000] / repeatedParse[10000];
    verdicts.goal(repeatedGrowth <= kGrowthGoal,
                  pf::str::format("repeated growth records=100000/10000 parse_ratio=%.2f "
                                  "(goal <= %.0f)",
                                  repeatedGrowth, kGrowthGoal));
    printSplitGrowth("repeated", repeatedSplit[100000] / repeatedSplit[10000]);
    cleanUp();
    return verdicts.status();
}
