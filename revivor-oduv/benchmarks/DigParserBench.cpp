// Parse time of DigParser on generated dig outputs of growing size, set
// against one pass that only splits the same text into lines (as strings),
// measured in the same run. Prints one line per size and the growth from
// 10,000 to 100,000 records.
//
// Both are measured on a warm heap, as in a long-running program: glibc
// otherwise hands freed memory back to the kernel after every round,
// depending on heuristics that the parser's bigger footprint trips and the
// split's does not, and on a virtual machine the page faults of touching
// that memory again can cost more than the parsing itself. Set
// DIGPARSER_BENCH_COLD_HEAP=1 to measure with glibc's defaults instead.

#include <Kestrane/DigParser.h>

#include <pf/Strings.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// A dig answer with `records` answer lines of mixed types, shaped as dig
// 9.18 prints them.
std::string digOutput(std::size_t records)
{
    std::string text = "; <<>> DiG 9.18.49-1~deb12u3-Debian <<>> @127.0.0.1 -p 5353 bulk.test ANY\n"
                       "; (1 server found)\n"
                       ";; global options: +cmd\n"
                       ";; Got answer:\n"
                       ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 41096\n"
                       ";; flags: qr aa rd ra; QUERY: 1, ANSWER: "
        + std::to_string(records)
        + ", AUTHORITY: 0, ADDITIONAL: 1\n\n"
          ";; OPT PSEUDOSECTION:\n"
          "; EDNS: version: 0, flags:; udp: 1232\n"
          ";; QUESTION SECTION:\n"
          ";bulk.test.\t\t\tIN\tANY\n\n"
          ";; ANSWER SECTION:\n";
    for (std::size_t i = 0; i < records; ++i) {
        const std::string host = "host" + std::to_string(i) + ".bulk.test.";
        switch (i % 5) {
        case 0:
            text += host + "\t300\tIN\tA\t10." + std::to_string(i / 65536 % 256) + "."
                + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + "\n";
            break;
        case 1:
            text += host + "\t300\tIN\tAAAA\tfd00::" + std::to_string(i % 9999) + "\n";
            break;
        case 2:
            text += host + "\t3600\tIN\tMX\t10 mail" + std::to_string(i) + ".bulk.test.\n";
            break;
        case 3:
            text += host + "\t60\tIN\tTXT\t\"v=spf1 ip4:10.0.0.0/8  -all\" \"part two\"\n";
            break;
        default:
            text += host + "\t86400\tIN\tCNAME\ttarget" + std::to_string(i) + ".bulk.test.\n";
            break;
        }
    }
    text += "\n;; Query time: 3 msec\n"
            ";; SERVER: 127.0.0.1#5353(127.0.0.1) (UDP)\n"
            ";; WHEN: Mon Jan 01 00:00:00 UTC 2024\n"
            ";; MSG SIZE  rcvd: 65535\n";
    return text;
}

// Best of `rounds` runs, in milliseconds: the least disturbed one.
double bestMilliseconds(int rounds, const std::function<void()> &work)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    return best;
}

} // namespace

int main()
{
    const bool coldHeap = std::getenv("DIGPARSER_BENCH_COLD_HEAP") != nullptr;
    if (!coldHeap) {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    }
    const DigParser parser;
    double parseAt10k = 0;
    double parseAt100k = 0;
    for (std::size_t records : {1000, 10000, 100000}) {
        const std::string text = digOutput(records);
        // The same number of rounds for the two big sizes, so that their
        // best times are equally lucky and the growth compares like with like.
        const int rounds = records >= 10000 ? 11 : 51;
        std::size_t parsed = 0;
        const double parseMs = bestMilliseconds(rounds, [&] {
            const std::shared_ptr<DigResponse> response = parser.parse(text);
            parsed = response ? response->answer().size() : 0;
        });
        std::size_t lines = 0;
        const double splitMs
            = bestMilliseconds(rounds, [&] { lines = pf::str::split(text, "\n").size(); });
        if (parsed != records || lines < records) {
            std::fprintf(stderr, "digparser: parsed %zu of %zu records\n", parsed, records);
            return 1;
        }
        std::printf(
            "digparser records=%zu bytes=%zu heap=%s parse_ms=%.3f split_ms=%.3f ratio=%.2f\n",
            records, text.size(), coldHeap ? "cold" : "warm", parseMs, splitMs, parseMs / splitMs);
        if (records == 10000)
            parseAt10k = parseMs;
        if (records == 100000)
            parseAt100k = parseMs;
    }
    std::printf("digparser growth records=100000/10000 parse_ratio=%.2f (linear: 10)\n",
                parseAt100k / parseAt10k);
    return 0;
}
