// Streams a 100 MiB file (page cache warm) through the multipart encoder
// into a "multipartmime" file, next to cat(1) copying the same file into
// the same directory, in alternating turns; prints both throughputs
// (median of the turns), their ratio, and the encoder's peak resident set
// growth (VmHWM, reset through /proc/self/clear_refs before each turn).

#include "BenchTurns.h"

#include "Trellis/TRLMultipartMimeStreamEncoder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// 100u << 20 is 104,857,600 bytes, exactly 100 of the 1 MiB blocks that writeInput() writes. The
// size has to stay a multiple of the block, because catTurn() requires the copy to be exactly this
// long.
constexpr std::size_t kFileSize = 100u << 20;
constexpr int kTurns = 11;
constexpr double kThroughputGoal = 0.5;
constexpr long kGrowthGoalKiB = 16 * 1024;

// Fills the file from a generator with a fixed seed, so each run encodes the same bytes. A short
// write counts as a failure and ends the loop.
bool writeInput(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<unsigned char> block(1 << 20);
    unsigned state = 12345;
    bool ok = true;
    for (std::size_t written = 0; ok && written < kFileSize; written += block.size()) {
        for (unsigned char &byte : block) {
            state = state * 1103515245u + 12345u;
            // Takes bits 16 to 23 of the state, since the low bits of a generator that wraps at a
            // power of two repeat after short periods.
            byte = static_cast<unsigned char>(state >> 16);
        }
        ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    }
    // close() comes first in the condition so that the descriptor is released even after a failed
    // write.
    return ::close(fd) == 0 && ok;
}

// Reads the file once so that both sides start from the page cache.
bool warm(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> buffer(1 << 20);
    ssize_t count;
    while ((count = ::read(fd, buffer.data(), buffer.size())) > 0) { }
    ::close(fd);
    // read() gives 0 at the end of the file and -1 on an error, so only a complete pass counts as
    // warm.
    return count == 0;
}

// A failed stat() gives 0, which neither turn accepts as a valid output size.
std::uint64_t fileSize(const std::string &path)
{
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

struct Turn
{
    double seconds = 0;
    std::uint64_t bytes = 0;
    long growthKiB = 0;
    bool ok = false;
};

Turn encodeTurn(const std::string &input, const std::string &output)
{
    Turn turn;
    ::unlink(output.c_str());
    // The peak is reset before the baseline is read, so that VmHWM afterwards reflects this turn
    // and not an earlier, higher one.
    benchturns::resetPeakResidentSet();
    const long before = benchturns::statusKiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    // The clock is already running, so opening the output is part of the encoder's time, while the
    // size check below is not.
    TRLMultipartMimeStreamEncoder encoder(pf::OutputStream::toFile(output, false),
                                          TRLMultipartMimeStreamEncoder::generateBoundary());
    turn.ok = encoder.encode(
        [&] { encoder.addFile(input, "payload.bin", "application/octet-stream", "file"); });
    turn.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    turn.growthKiB = benchturns::statusKiB("VmHWM:") - before;
    turn.bytes = fileSize(output);
    // The encoder's own count must match the size on disk, and the part headers and boundaries
    // must make the output larger than the input.
    turn.ok = turn.ok && turn.bytes == encoder.length() && turn.bytes > kFileSize;
    return turn;
}

// Leaves growthKiB at 0, as the copying happens in a child process; main() reads that field for
// encoder turns only.
Turn catTurn(const std::string &input, const std::string &output)
{
    Turn turn;
    ::unlink(output.c_str());
    const benchturns::ChildRun run = benchturns::runChild({"cat", input}, output);
    turn.seconds = run.seconds;
    turn.bytes = fileSize(output);
    turn.ok = run.ok && turn.bytes == kFileSize;
    return turn;
}

} // namespace

// Returns 0 when both goals are met, 1 when either is missed and 2 when the input could not be
// prepared.
int main()
{
    // mkdtemp() replaces the X's in place, so this must be a writable array, and the paths are
    // built only after the call.
    char pattern[] = "/tmp/multipart-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::printf("SKIPPED: no temporary directory: %s\n", std::strerror(errno));
        return 2;
    }
    const std::string directory = pattern;
    const std::string input = directory + "/input.bin";
    const std::string encoded = directory + "/package.multipartmime";
    const std::string copied = directory + "/copy.bin";
    // rmdir() removes only an empty directory, so the files go first; unlinking one that was never
    // created does no harm.
    const auto cleanUp = [&] {
        ::unlink(input.c_str());
        ::unlink(encoded.c_str());
        ::unlink(copied.c_str());
        ::rmdir(directory.c_str());
    };
    if (!writeInput(input) || !warm(input)) {
        std::printf("SKIPPED: cannot write the 100 MiB input in %s\n", directory.c_str());
        cleanUp();
        return 2;
    }
    const bool peakResets = benchturns::resetPeakResidentSet();

    std::vector<double> ours;
    std::vector<double> cat;
    long worstGrowthKiB = 0;
    std::vector<double> growths;
    bool allOk = true;
    benchturns::alternate(kTurns, 2, [&](int side) {
        const bool encoderTurn = side == 0;
        const Turn turn = encoderTurn ? encodeTurn(input, encoded) : catTurn(input, copied);
        // A failed turn still adds its rate to the medians, but it clears allOk, which fails the
        // throughput goal whatever the ratio is.
        allOk = allOk && turn.ok;
        // For example, 104,857,600 bytes in 0.05 s are 100 MiB / 0.05 s = 2000 MiB/s.
        const double mibPerSecond
            = static_cast<double>(turn.bytes) / static_cast<double>(1 << 20) / turn.seconds;
        if (encoderTurn) {
            ours.push_back(mibPerSecond);
            growths.push_back(static_cast<double>(turn.growthKiB));
            worstGrowthKiB = std::max(worstGrowthKiB, turn.growthKiB);
        } else {
            cat.push_back(mibPerSecond);
        }
        return true;
    });
    cleanUp();

    const double oursMedian = benchturns::median(ours);
    const double catMedian = benchturns::median(cat);
    const double ratio = oursMedian / catMedian;
    std::printf("multipart encoding of a 100 MiB file into a multipartmime file, next to cat "
                "(median of %d alternated turns, page cache warm):\n",
                kTurns);
    std::printf("  encoder %8.1f MiB/s\n", oursMedian);
    std::printf("  cat     %8.1f MiB/s\n", catMedian);
    std::printf("  every turn wrote the whole output: %s\n", allOk ? "yes" : "NO");
    const bool fastEnough = allOk && ratio >= kThroughputGoal;
    std::printf("  goal: throughput at least %.1f of cat's: ratio %.2f: %s\n", kThroughputGoal,
                ratio, fastEnough ? "PASS" : "FAIL");
    // Judged by the worst turn, not the median. Without a working reset the peak may predate the
    // turn, so the goal then fails; a growth of exactly 16,384 KiB fails too.
    const bool smallEnough = peakResets && worstGrowthKiB < kGrowthGoalKiB;
    std::printf("  goal: peak resident set growth under %ld KiB: median %.0f KiB, worst %ld KiB%s: "
                "%s\n",
                kGrowthGoalKiB, benchturns::median(growths), worstGrowthKiB,
                peakResets ? "" : " (the peak could not be reset)", smallEnough ? "PASS" : "FAIL");
    return fastEnough && smallEnough ? 0 : 1;
}
