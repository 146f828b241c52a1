/*
 * Serves bytes from memory or from a file through one interface. A stream starts NotOpen, open()
 * makes it readable, read() moves it to AtEnd and close() ends it; a closed stream cannot be
 * opened again. The methods that change state hold m_mutex throughout and call streamStatus(),
 * which locks it again, so the mutex must let its owner lock it twice.
 */
#include "pf/InputStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pf {

namespace {

class DataInputStream final : public InputStream
{
public:
    explicit DataInputStream(std::shared_ptr<const Data> data) : m_data(std::move(data)) { }
    bool readsWithoutWaiting() const override { return true; }

    void open() override
    {
        std::lock_guard lock(m_mutex);
        // Empty data goes straight to AtEnd, so the status shows the end before the first read.
        if (streamStatus() == StreamStatus::NotOpen)
            setStatusLocked(m_data->empty() ? StreamStatus::AtEnd : StreamStatus::Open);
    }
    void close() override
    {
        std::lock_guard lock(m_mutex);
        // A failed stream keeps its Error status and its stored error through close().
        if (streamStatus() != StreamStatus::Error)
            setStatusLocked(StreamStatus::Closed);
    }
    long read(std::uint8_t *buffer, std::size_t length) override
    {
        std::lock_guard lock(m_mutex);
        const auto status = streamStatus();
        if (status == StreamStatus::AtEnd)
            return 0;
        if (status != StreamStatus::Open) {
            failLocked(Error::posix(EBADF, "read from a stream that is not open"));
            return -1;
        }
        // m_offset never passes the size, so the subtraction cannot wrap. With 10 bytes and reads
        // of 4, the counts are 4, 4 and 2; the third read sets AtEnd and a fourth returns 0.
        const std::size_t count = std::min(length, m_data->size() - m_offset);
        std::memcpy(buffer, m_data->data() + m_offset, count);
        m_offset += count;
        if (m_offset == m_data->size())
            setStatusLocked(StreamStatus::AtEnd);
        return long(count);
    }
    bool hasBytesAvailable() const override
    {
        std::lock_guard lock(m_mutex);
        return streamStatus() == StreamStatus::Open && m_offset < m_data->size();
    }
    std::optional<std::uint64_t> length() const override { return m_data->size(); }

private:
    const std::shared_ptr<const Data> m_data;
    std::size_t m_offset = 0;
};

class FileInputStream final : public InputStream
{
public:
    explicit FileInputStream(std::string path) : m_path(std::move(path)) { }
    ~FileInputStream() override { closeDescriptor(); }
    // Regular files only: a FIFO or a device may wait.
    bool readsWithoutWaiting() const override { return length().has_value(); }

    void open() override
    {
        std::lock_guard lock(m_mutex);
        if (streamStatus() != StreamStatus::NotOpen)
            return;
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) {
            failLocked(Error::posix(errno, m_path));
            return;
        }
        setStatusLocked(StreamStatus::Open);
    }
    void close() override
    {
        std::lock_guard lock(m_mutex);
        closeDescriptor();
        if (streamStatus() != StreamStatus::Error)
            setStatusLocked(StreamStatus::Closed);
    }
    long read(std::uint8_t *buffer, std::size_t length) override
    {
        std::lock_guard lock(m_mutex);
        const auto status = streamStatus();
        if (status == StreamStatus::AtEnd)
            return 0;
        if (status != StreamStatus::Open) {
            failLocked(Error::posix(EBADF, m_path));
            return -1;
        }
        ssize_t count;
        // A signal can interrupt the call before a byte arrives; that is no failure, and the read
        // is made again.
        do
            count = ::read(m_fd, buffer, length);
        while (count < 0 && errno == EINTR);
        if (count < 0) {
            failLocked(Error::posix(errno, m_path));
            return -1;
        }
        // Zero bytes mean the end only when some were asked for; a read of length 0 leaves the
        // stream Open.
        if (count == 0 && length > 0)
            setStatusLocked(StreamStatus::AtEnd);
        return long(count);
    }
    // Stays true after the last byte is read, until a further read returns 0 and sets AtEnd.
    bool hasBytesAvailable() const override { return streamStatus() == StreamStatus::Open; }
    std::optional<std::uint64_t> length() const override
    {
        struct stat st
        { };
        // Asks by path, not by descriptor, so the length can be had before open() and after
        // close().
        if (::stat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        return std::uint64_t(st.st_size);
    }

private:
    void closeDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Without the reset, the destructor would close the same number again after close(), when
        // another file may have it.
        m_fd = -1;
    }

    const std::string m_path;
    int m_fd = -1;
};

} // namespace

std::shared_ptr<InputStream> InputStream::withData(Data data)
{
    return withSharedData(std::make_shared<const Data>(std::move(data)));
}

std::shared_ptr<InputStream> InputStream::withSharedData(std::shared_ptr<const Data> data)
{
    // A null pointer becomes empty data, because DataInputStream needs m_data to be non-null.
    return std::make_shared<DataInputStream>(data ? std::move(data)
                                                  : std::make_shared<const Data>());
}

std::shared_ptr<InputStream> InputStream::withFile(std::string path)
{
    return std::make_shared<FileInputStream>(std::move(path));
}

} // namespace pf
