/*
 * Takes bytes into memory or into a file. Writes are accepted only between open() and close(); an
 * attempt outside that span sets the Error status. write() may take fewer bytes than offered, so a
 * caller has to go on from the returned count. Status checks made under m_mutex go through
 * streamStatus(), which locks it again, so the mutex must let its owner do that.
 */
#include "pf/OutputStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <utility>

namespace pf {

namespace {

class MemoryOutputStream final : public OutputStream
{
public:
    explicit MemoryOutputStream(std::size_t capacity) : m_capacity(capacity) { }

    void open() override
    {
        std::lock_guard lock(m_mutex);
        if (streamStatus() == StreamStatus::NotOpen)
            setStatusLocked(StreamStatus::Open);
    }
    void close() override
    {
        std::lock_guard lock(m_mutex);
        if (streamStatus() != StreamStatus::Error)
            setStatusLocked(StreamStatus::Closed);
    }
    long write(const std::uint8_t *buffer, std::size_t length) override
    {
        std::lock_guard lock(m_mutex);
        if (streamStatus() != StreamStatus::Open) {
            failLocked(Error::posix(EBADF, "write to a stream that is not open"));
            return -1;
        }
        // The size never passes m_capacity, so the difference cannot wrap. With a capacity of 10
        // and 8 bytes held, a write of 5 stores 2 and returns 2; a full buffer returns 0 and stays
        // Open.
        const std::size_t count = std::min(length, m_capacity - m_data.size());
        m_data.insert(m_data.end(), buffer, buffer + count);
        return long(count);
    }
    bool hasSpaceAvailable() const override
    {
        std::lock_guard lock(m_mutex);
        return streamStatus() == StreamStatus::Open && m_data.size() < m_capacity;
    }
    std::optional<Data> dataWrittenToMemory() const override
    {
        std::lock_guard lock(m_mutex);
        return m_data;
    }
    std::optional<Data> takeDataWrittenToMemory() override
    {
        std::lock_guard lock(m_mutex);
        // Leaves the stream empty, so a bounded buffer has its whole capacity free again.
        return std::exchange(m_data, Data());
    }

private:
    const std::size_t m_capacity;
    Data m_data;
};

class FileOutputStream final : public OutputStream
{
public:
    FileOutputStream(std::string path, bool append) : m_path(std::move(path)), m_append(append) { }
    ~FileOutputStream() override { closeDescriptor(); }

    void open() override
    {
        std::lock_guard lock(m_mutex);
        if (streamStatus() != StreamStatus::NotOpen)
            return;
        // Append mode keeps the old content and puts each write at the file's end; otherwise the
        // file is emptied here, at open().
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (m_append ? O_APPEND : O_TRUNC);
        m_fd = ::open(m_path.c_str(), flags, 0644);
        if (m_fd < 0) {
            failLocked(Error::posix(errno, m_path));
            return;
        }
        // Appending to a file of 100 bytes starts the offset at 100, and a write of 20 makes it
        // 120. A target that cannot seek, such as a FIFO, gives -1 here and counts from 0.
        const off_t end = ::lseek(m_fd, 0, SEEK_END);
        m_offset = end > 0 ? std::uint64_t(end) : 0;
        setStatusLocked(StreamStatus::Open);
    }
    void close() override
    {
        std::lock_guard lock(m_mutex);
        closeDescriptor();
        if (streamStatus() != StreamStatus::Error)
            setStatusLocked(StreamStatus::Closed);
    }
    long write(const std::uint8_t *buffer, std::size_t length) override
    {
        std::lock_guard lock(m_mutex);
        if (streamStatus() != StreamStatus::Open) {
            failLocked(Error::posix(EBADF, m_path));
            return -1;
        }
        ssize_t count;
        // Only a call interrupted before it wrote anything is repeated; a partial write comes back
        // as its count.
        do
            count = ::write(m_fd, buffer, length);
        while (count < 0 && errno == EINTR);
        if (count < 0) {
            failLocked(Error::posix(errno, m_path));
            return -1;
        }
        m_offset += std::uint64_t(count);
        return long(count);
    }
    bool hasSpaceAvailable() const override { return streamStatus() == StreamStatus::Open; }
    std::optional<std::uint64_t> fileCurrentOffset() const override
    {
        std::lock_guard lock(m_mutex);
        return m_offset;
    }

private:
    void closeDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Marks the descriptor as gone, so that close() followed by the destructor closes it once.
        m_fd = -1;
    }

    const std::string m_path;
    const bool m_append;
    int m_fd = -1;
    // The end found at open() plus this stream's own writes; it keeps its value after close().
    std::uint64_t m_offset = 0;
};

} // namespace

std::shared_ptr<OutputStream> OutputStream::toMemory()
{
    // The largest size_t stands for "no limit", so one class serves both memory factories.
    return std::make_shared<MemoryOutputStream>(std::numeric_limits<std::size_t>::max());
}

std::shared_ptr<OutputStream> OutputStream::toBuffer(std::size_t capacity)
{
    return std::make_shared<MemoryOutputStream>(capacity);
}

std::shared_ptr<OutputStream> OutputStream::toFile(std::string path, bool append)
{
    return std::make_shared<FileOutputStream>(std::move(path), append);
}

} // namespace pf
