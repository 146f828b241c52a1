/*
 * Compresses one log into a gzip beside it, in a way that never shows a half-written file under
 * the final name. The log is locked first, then a gzip left by an earlier run is reused if there
 * is one. Otherwise the data goes to a locked partial file that is renamed into place once it has
 * been written and closed without error. On success the lock on the gzip is kept along with the
 * log's, and main() releases both unless told to keep them. The log itself is not removed here.
 */
#include "Tally/TLYCompressLogOperation.h"

#include "Tally/TLYFileUtils.h"
#include "Tally/TLYLogger.h"
#include "Trellis/TRLFileLock.h"

#include "pf/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// gzip framing instead of zlib's own.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;

// write() may take fewer bytes than offered, so the rest is offered again until nothing is left.
// An interrupted call is repeated; any other error, or a write of zero bytes, ends in false.
bool writeFully(int fd, const unsigned char *bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// Closes its descriptor on each way out of the scope. A negative value means there is nothing to
// close, which is how compressLog() opts out after closing by hand.
struct FileCloser
{
    int fd;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

TLYCompressLogOperation::TLYCompressLogOperation(std::string uncompressedLogURL,
                                                 std::string compressedLogURL)
    : m_uncompressedLogURL(std::move(uncompressedLogURL))
    , m_compressedLogURL(std::move(compressedLogURL))
{ }

std::string TLYCompressLogOperation::compressedURLForUncompressedURL(const std::string &path)
{
    return TLYFileUtils::replacingExtension(path, "gz");
}

void TLYCompressLogOperation::main()
{
    compressLog();
    // With m_keepsLocks set, both locks outlive the run, so a later step can go on without another
    // instance getting in between.
    if (m_keepsLocks)
        return;
    m_inputLock.reset();
    m_outputLock.reset();
}

void TLYCompressLogOperation::compressLog()
{
    TLYLogger &logger = TLYLogger::sharedLogger();
    TRLFileLock::Outcome outcome = TRLFileLock::Outcome::Taken;
    // A lock may already be held from before; then no attempt is made and the outcome stays Taken.
    if (!m_inputLock)
        m_inputLock = TRLFileLock::tryLock(m_uncompressedLogURL, &outcome);
    if (outcome == TRLFileLock::Outcome::Busy) {
        logger.log("Another instance is compressing %s, skipping", m_uncompressedLogURL.c_str());
        return;
    }
    // Only a log of the kit's own: a link to a file elsewhere is no input.
    FileCloser input {pf::files::openRegularFile(m_uncompressedLogURL)};
    if (!m_inputLock || input.fd < 0) {
        logger.log("Error: attempting to compress nonexistent file: %s",
                   m_uncompressedLogURL.c_str());
        return;
    }
    // True means the existing gzip settled the matter, either taken over or held by another
    // instance. Only one that has gone missing by then leads on to compressing afresh.
    if (pf::files::exists(m_compressedLogURL) && takeExistingOutput())
        return;
    const std::string partial = m_compressedLogURL + "-partial";
    // Made afresh, so that nothing standing at its path is written through.
    (void)::unlink(partial.c_str());
    // Locked before it has a name: another instance's start leaves it be.
    FileCloser output {TRLFileLock::createLocked(partial, O_WRONLY)};
    // The duplicate shares the open file, and so its flock, with the original. The original can
    // then be closed to learn of late write errors while the lock stays held.
    std::shared_ptr<TRLFileLock> outputLock
        = output.fd >= 0 ? TRLFileLock::adopt(::dup(output.fd)) : nullptr;
    bool complete = outputLock && compress(input.fd, output.fd);
    if (output.fd >= 0) {
        // close() stands first so that it runs even after a failed compression, and its own
        // failure counts as one. The descriptor is then set to -1 to keep FileCloser from closing
        // it twice.
        complete = ::close(output.fd) == 0 && complete;
        output.fd = -1;
    }
    // rename() swaps the whole file in at once, and the lock goes with it because flock belongs to
    // the file, not to its name.
    if (complete && ::rename(partial.c_str(), m_compressedLogURL.c_str()) == 0) {
        m_outputLock = std::move(outputLock);
        m_succeeded = true;
        return;
    }
    (void)pf::files::removeItem(partial);
    logger.log("Failed to compress file at %s", m_uncompressedLogURL.c_str());
}

bool TLYCompressLogOperation::takeExistingOutput()
{
    // Left by a run that ended before it removed the log: whole, since it
    // was renamed into place; no other instance holds it while the log is
    // ours.
    TRLFileLock::Outcome outcome = TRLFileLock::Outcome::Taken;
    // Success needs the lock as well as the file: when someone else holds it, the caller stops but
    // m_succeeded is not set.
    m_outputLock = TRLFileLock::tryLock(m_compressedLogURL, &outcome);
    if (outcome == TRLFileLock::Outcome::Missing)
        return false;
    if (m_outputLock)
        m_succeeded = true;
    else
        TLYLogger::sharedLogger().log("Another instance holds %s, skipping",
                                      m_compressedLogURL.c_str());
    return true;
}

// Streams the input through zlib in pieces of kBufferSize, so memory use does not depend on the
// size of the log. An empty log still yields a valid gzip, because the first read already asks for
// Z_FINISH.
bool TLYCompressLogOperation::compress(int input, int output)
{
    z_stream stream {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY)
        != Z_OK)
        return false;
    std::vector<unsigned char> in(kBufferSize);
    std::vector<unsigned char> out(kBufferSize);
    bool ok = true;
    int flush = Z_NO_FLUSH;
    while (ok && flush != Z_FINISH) {
        const ssize_t got = ::read(input, in.data(), in.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        // A read of zero bytes is the end of the file; the pass with Z_FINISH writes out what zlib
        // still holds and the gzip trailer.
        flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        // A completely filled output buffer may mean that more is waiting, so deflate runs again
        // until it leaves space over.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int result = deflate(&stream, flush);
            // Z_BUF_ERROR is not a failure here: it only says no progress was possible, as when
            // the previous call filled the buffer exactly.
            if (result == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            const std::size_t produced = out.size() - stream.avail_out;
            if (!writeFully(output, out.data(), produced)) {
                ok = false;
                break;
            }
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return ok;
}
