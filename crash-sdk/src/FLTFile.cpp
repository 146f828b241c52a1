/*
 * Writes records as JSON, one object per line, and reads such files back. The JSON functions pass
 * their text to FLTFileWriteWithSize, which fills the file's buffer or goes straight to the
 * descriptor through a bounded retry loop. Punctuation depends on needComma and collectionDepth in
 * the FLTFile, so starts, keys, values and ends must be called in nesting order. The FLTSafeWrite
 * functions skip the FLTFile and print numbers directly to a descriptor. The reader handles each
 * line separately, so one damaged line does not cost the others.
 */
#include "Faultline/FLTFile.h"

#include "Faultline/FLTSDKLog.h"

#include "pf/Files.h"
#include "pf/Log.h"
#include "pf/Strings.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts every call, including interrupted ones, so a descriptor that keeps failing with EINTR
// cannot hold the writer forever.
constexpr int kMaximumWriteCalls = 50;
constexpr char kHexDigits[] = "0123456789abcdef";

// Collects small pieces on the stack and hands them to the writer in
// larger chunks.
class StackChunk
{
public:
    explicit StackChunk(FLTFile *file) : m_file(file) { }
    // The last piece, including a closing quote, goes out when the chunk leaves scope, so the
    // FLTFile must outlive it.
    ~StackChunk() { flush(); }
    StackChunk(const StackChunk &) = delete;
    StackChunk &operator=(const StackChunk &) = delete;

    void put(char c)
    {
        // Emptying a full array before storing keeps m_length within the 128 bytes.
        if (m_length == sizeof(m_bytes))
            flush();
        m_bytes[m_length++] = c;
    }
    void put(const char *text)
    {
        while (*text)
            put(*text++);
    }
    void flush()
    {
        if (m_length > 0)
            FLTFileWriteWithSize(m_file, m_bytes, m_length);
        m_length = 0;
    }

private:
    FLTFile *m_file;
    char m_bytes[128];
    size_t m_length = 0;
};

// Length of the valid UTF-8 sequence at `text` (limited by `left`), 0 when
// the byte there does not start one.
size_t validUtf8Length(const unsigned char *text, size_t left)
{
    const unsigned char lead = text[0];
    size_t length = 0;
    // Allowed range of the second byte. Some lead bytes narrow it below; the third and fourth
    // bytes use the full range.
    unsigned char low = 0x80, high = 0xbf;
    if (lead < 0x80)
        return 1;
    // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // 0xe0 with a second byte below 0xa0 would be overlong, and 0xed with one above 0x9f would
        // encode a surrogate. So ED A0 80 gives 0, while E2 82 AC gives 3.
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // The same for four bytes: 0xf0 needs at least 0x90 to avoid an overlong form, and 0xf4 at
        // most 0x8f to stay within U+10FFFF.
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    // Tested before the following bytes are read, so a sequence cut off at the end of the text is
    // not read past.
    if (left < length)
        return 0;
    if (text[1] < low || text[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xbf)
            return 0;
    }
    return length;
}

void putEscapedByte(StackChunk &chunk, unsigned char byte)
{
    chunk.put("\\u00");
    chunk.put(kHexDigits[byte >> 4]);
    chunk.put(kHexDigits[byte & 0xf]);
}

void writeJsonString(FLTFile *file, const char *text)
{
    StackChunk chunk(file);
    chunk.put('"');
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    // The text must not be null; callers with optional text test it first.
    size_t left = strlen(text);
    while (left > 0) {
        const unsigned char c = *bytes;
        const size_t length = validUtf8Length(bytes, left);
        // Only one byte is skipped after a bad one, so a valid character right behind it is still
        // recognized.
        if (length == 0) {
            putEscapedByte(chunk, c);
            ++bytes;
            --left;
            continue;
        }
        if (c == '"' || c == '\\') {
            chunk.put('\\');
            chunk.put(static_cast<char>(c));
        } else if (c == '\n') {
            chunk.put("\\n");
        } else if (c == '\t') {
            chunk.put("\\t");
        } else if (c < 0x20 || c == 0x7f) {
            putEscapedByte(chunk, c);
        } else {
            // Printable ASCII and whole multi-byte characters are copied unchanged.
            for (size_t i = 0; i < length; ++i)
                chunk.put(static_cast<char>(bytes[i]));
        }
        bytes += length;
        left -= length;
    }
    chunk.put('"');
}

void writeHexString(FLTFile *file, const char *text)
{
    StackChunk chunk(file);
    chunk.put('"');
    // Two digits per byte, so "Hi" becomes "4869". Hex digits need no escaping, and the text ends
    // at its first zero byte.
    for (const auto *byte = reinterpret_cast<const unsigned char *>(text); *byte; ++byte) {
        chunk.put(kHexDigits[*byte >> 4]);
        chunk.put(kHexDigits[*byte & 0xf]);
    }
    chunk.put('"');
}

void writeLiteral(FLTFile *file, const char *text)
{
    FLTFileWriteWithSize(file, text, strlen(text));
}

void writeCommaIfNeeded(FLTFile *file)
{
    // Value writers set the flag after themselves; a key or an opening bracket clears it, so no
    // comma lands before a first element or between key and value.
    if (file->needComma)
        writeLiteral(file, ",");
}

void collectionStart(FLTFile *file, const char *bracket)
{
    writeCommaIfNeeded(file);
    writeLiteral(file, bracket);
    ++file->collectionDepth;
    file->needComma = false;
}

void collectionEnd(FLTFile *file, const char *bracket)
{
    writeLiteral(file, bracket);
    if (file->collectionDepth > 0) {
        // A closed collection is itself a value, so a comma is due only if something still
        // encloses it. Closing at depth 2 sets the flag; closing at depth 1 clears it, and the
        // next line starts without a comma. An unmatched end leaves the depth at 0.
        file->needComma = file->collectionDepth > 1;
        --file->collectionDepth;
    }
}

} // namespace

size_t FLTFormatUInt64(char *buffer, uint64_t value, bool hex)
{
    char digits[21];
    size_t count = 0;
    const uint64_t base = hex ? 16 : 10;
    // Digits come out lowest first and are reversed below: 26 yields '6', '2' and is returned as
    // "26". The do loop makes 0 print as "0". No terminator is added, and the caller's buffer
    // needs room for 20 characters, the longest decimal value.
    do {
        digits[count++] = kHexDigits[value % base];
        value /= base;
    } while (value != 0);
    for (size_t i = 0; i < count; ++i)
        buffer[i] = digits[count - 1 - i];
    return count;
}

bool FLTFileLoopWithWriteBlock(const void *bytes, size_t length,
                               ssize_t (*writeBlock)(int fd, const void *bytes, size_t length),
                               int fd)
{
    const auto *cursor = static_cast<const char *>(bytes);
    size_t left = length;
    // Partial writes continue where they stopped: if 4 of 10 bytes are taken, the cursor moves by
    // 4 and 6 are left for the next call.
    for (int call = 0; call < kMaximumWriteCalls && left > 0; ++call) {
        errno = 0;
        const ssize_t written = writeBlock(fd, cursor, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            FLTSDKLogError("Failed to write: %s", strerror(errno));
            break;
        }
        // A count above what was offered would make the subtraction below wrap around.
        if (static_cast<size_t>(written) > left) {
            FLTSDKLogError("Error: length doesn't make sense (%zd, %zu)", written, left);
            return false;
        }
        if (written == 0)
            break;
        cursor += written;
        left -= static_cast<size_t>(written);
    }
    // A request for zero bytes counts as failure, so callers filter out empty writes beforehand.
    if (left == 0 && length > 0)
        return true;
    FLTSDKLogError("Error: exited write loop without success");
    return false;
}

bool FLTFileWriteWithRetries(int fd, const void *bytes, size_t length)
{
    return FLTFileLoopWithWriteBlock(bytes, length, ::write, fd);
}

bool FLTFileInitWithPathMode(FLTFile *file, const char *path, bool append, bool bufferWrites)
{
    // The struct is overwritten once the open succeeds, without closing what it held, so a file
    // still in use has to be closed first.
    if (!file) {
        FLTSDKLogWarn("Error: file is null");
        return false;
    }
    if (!path) {
        FLTSDKLogWarn("Error: file descriptor invalid");
        return false;
    }
    // A link in the report's place is never written through.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
    const int fd = open(path, flags, 0644);
    if (fd < 0) {
        FLTSDKLogWarn("Error: Unable to open file %s (%s)", path, strerror(errno));
        FLTSDKLogWarn("Error: file descriptor invalid");
        return false;
    }
    *file = FLTFile();
    file->fd = fd;
    file->bufferWrites = bufferWrites;
    if (bufferWrites) {
        file->writeBuffer = static_cast<char *>(calloc(1, FLTFileWriteBufferSize));
        file->writeBufferSize = FLTFileWriteBufferSize;
        file->ownsBuffer = true;
    }
    // Running out of memory is not an error here: the file stays open and writes go out
    // unbuffered.
    if (bufferWrites && !file->writeBuffer)
        file->bufferWrites = false;
    // Existing content counts towards bytesWritten: appending to a file of 1200 bytes starts at
    // 1200.
    if (append) {
        struct stat status;
        if (fstat(fd, &status) == 0)
            file->bytesWritten = static_cast<uint64_t>(status.st_size);
    }
    return true;
}

bool FLTFileInitWithPath(FLTFile *file, const char *path, bool bufferWrites)
{
    return FLTFileInitWithPathMode(file, path, true, bufferWrites);
}

bool FLTFileInitWithPathAndLineBuffer(FLTFile *file, const char *path, char *buffer, size_t size)
{
    // Opened without a buffer of its own, so no heap is used and the supplied one stays the
    // caller's. It must remain valid until the file is closed.
    if (!FLTFileInitWithPathMode(file, path, true, false))
        return false;
    FLTFileUseLineBuffer(file, buffer, size);
    return true;
}

void FLTFileUseLineBuffer(FLTFile *file, char *buffer, size_t size)
{
    // One byte is reserved for a terminator. With a size of 1 there would be no room left and the
    // loop in FLTFileWriteWithSize would never advance. A rejected buffer leaves the file in its
    // current mode.
    if (!file || !buffer || size < 2)
        return;
    file->bufferWrites = true;
    file->flushEachLine = true;
    file->writeBuffer = buffer;
    file->writeBufferSize = size;
    // Pending text is forgotten and an existing buffer pointer replaced, so call this on a file
    // opened without buffering, before the first write.
    file->writeBufferLength = 0;
}

bool FLTFileIsOpen(const FLTFile *file)
{
    return file && file->fd >= 0;
}

void FLTFileFlushWriteBuffer(FLTFile *file)
{
    if (!file || !file->writeBuffer || file->writeBufferLength == 0)
        return;
    if (FLTFileWriteWithRetries(file->fd, file->writeBuffer, file->writeBufferLength))
        file->bytesWritten += file->writeBufferLength;
    else
        file->writeFailed = true;
    // Emptied even after a failure, so writing can go on. Those bytes are lost, and writeFailed is
    // what records it.
    file->writeBufferLength = 0;
}

bool FLTFileCloseWithOffset(FLTFile *file, uint64_t *finalSize)
{
    if (!FLTFileIsOpen(file))
        return false;
    // The order matters: the flush needs the buffer and the descriptor, and it updates
    // bytesWritten before the size is handed out.
    FLTFileFlushWriteBuffer(file);
    if (file->ownsBuffer)
        free(file->writeBuffer);
    if (finalSize)
        *finalSize = file->bytesWritten;
    const bool closed = close(file->fd) == 0;
    *file = FLTFile();
    // Reports only the result of close(). The struct has been reset by now, so a caller interested
    // in writeFailed must read it before closing.
    return closed;
}

bool FLTFileClose(FLTFile *file)
{
    return FLTFileCloseWithOffset(file, nullptr);
}

void FLTFileWriteWithSize(FLTFile *file, const char *text, size_t length)
{
    if (!FLTFileIsOpen(file) || length == 0)
        return;
    if (!file->bufferWrites || !file->writeBuffer) {
        if (FLTFileWriteWithRetries(file->fd, text, length))
            file->bytesWritten += length;
        else
            file->writeFailed = true;
        return;
    }
    // Fills the buffer, flushes and carries on with the rest. With size 8 and 5 bytes held, 6 new
    // ones leave room for 2; 7 go out and the remaining 4 are copied below. An already full buffer
    // has room 0, and its flush makes the space.
    while (file->writeBufferLength + length >= file->writeBufferSize) {
        const size_t room = file->writeBufferSize - 1 - file->writeBufferLength;
        memcpy(file->writeBuffer + file->writeBufferLength, text, room);
        file->writeBufferLength += room;
        FLTFileFlushWriteBuffer(file);
        text += room;
        length -= room;
    }
    memcpy(file->writeBuffer + file->writeBufferLength, text, length);
    file->writeBufferLength += length;
    // The loop has left at least one free byte, so the terminator fits. It is not counted in the
    // length and is not written to the file.
    file->writeBuffer[file->writeBufferLength] = '\0';
}

void FLTFileWriteUInt64(FLTFile *file, uint64_t value, bool hex)
{
    char digits[21];
    FLTFileWriteWithSize(file, digits, FLTFormatUInt64(digits, value, hex));
}

void FLTFileWriteInt64(FLTFile *file, int64_t value)
{
    if (value < 0) {
        writeLiteral(file, "-");
        // Subtracting in unsigned arithmetic gives the right magnitude even for the smallest
        // int64_t, 9223372036854775808, which has no positive signed counterpart.
        FLTFileWriteUInt64(file, 0 - static_cast<uint64_t>(value), false);
        return;
    }
    FLTFileWriteUInt64(file, static_cast<uint64_t>(value), false);
}

void FLTFileWriteSectionStart(FLTFile *file, const char *name)
{
    // Leaves the object open right after its key, so the caller has to write exactly one value
    // before ending the section.
    collectionStart(file, "{");
    FLTFileWriteHashKey(file, name);
}

void FLTFileWriteSectionEnd(FLTFile *file)
{
    collectionEnd(file, "}");
    // The newline is what FLTFileReadSections splits on. Newlines inside strings are escaped or
    // hex-encoded, so they do not end a line early.
    writeLiteral(file, "\n");
    if (file->flushEachLine)
        FLTFileFlushWriteBuffer(file);
}

void FLTFileWriteHashStart(FLTFile *file)
{
    collectionStart(file, "{");
}

void FLTFileWriteHashEnd(FLTFile *file)
{
    collectionEnd(file, "}");
}

void FLTFileWriteArrayStart(FLTFile *file)
{
    collectionStart(file, "[");
}

void FLTFileWriteArrayEnd(FLTFile *file)
{
    collectionEnd(file, "]");
}

void FLTFileWriteHashKey(FLTFile *file, const char *key)
{
    // The key must not be null. Clearing needComma at the end lets the value, or an opening
    // bracket, follow the colon directly.
    writeCommaIfNeeded(file);
    writeJsonString(file, key);
    writeLiteral(file, ":");
    file->needComma = false;
}

void FLTFileWriteHashEntryUint64(FLTFile *file, const char *key, uint64_t value)
{
    FLTFileWriteHashKey(file, key);
    FLTFileWriteUInt64(file, value, false);
    file->needComma = true;
}

void FLTFileWriteHashEntryInt64(FLTFile *file, const char *key, int64_t value)
{
    FLTFileWriteHashKey(file, key);
    FLTFileWriteInt64(file, value);
    file->needComma = true;
}

void FLTFileWriteHashEntryString(FLTFile *file, const char *key, const char *text)
{
    FLTFileWriteHashKey(file, key);
    // A null pointer is written as JSON null, which keeps it distinct from an empty string.
    if (text)
        writeJsonString(file, text);
    else
        writeLiteral(file, "null");
    file->needComma = true;
}

void FLTFileWriteHashEntryHexEncodedString(FLTFile *file, const char *key, const char *text)
{
    FLTFileWriteHashKey(file, key);
    if (text)
        writeHexString(file, text);
    else
        writeLiteral(file, "null");
    file->needComma = true;
}

void FLTFileWriteHashEntryBoolean(FLTFile *file, const char *key, bool value)
{
    FLTFileWriteHashKey(file, key);
    writeLiteral(file, value ? "true" : "false");
    file->needComma = true;
}

void FLTFileWriteArrayEntryUint64(FLTFile *file, uint64_t value)
{
    // Array entries have no key to place the comma for them, so they do it themselves.
    writeCommaIfNeeded(file);
    FLTFileWriteUInt64(file, value, false);
    file->needComma = true;
}

void FLTFileWriteArrayEntryString(FLTFile *file, const char *text)
{
    writeCommaIfNeeded(file);
    if (text)
        writeJsonString(file, text);
    else
        writeLiteral(file, "null");
    file->needComma = true;
}

void FLTFileWriteArrayEntryHexEncodedString(FLTFile *file, const char *text)
{
    writeCommaIfNeeded(file);
    if (text)
        writeHexString(file, text);
    else
        writeLiteral(file, "null");
    file->needComma = true;
}

void FLTFileWriteHashEntryNSString(FLTFile *file, const char *key,
                                   const std::optional<std::string> &text)
{
    // A missing value keeps its key and becomes null; the variant below leaves the key out
    // instead.
    FLTFileWriteHashEntryString(file, key, text ? text->c_str() : nullptr);
}

void FLTFileWriteHashEntryNSStringUnlessNilOrEmpty(FLTFile *file, const char *key,
                                                   const std::optional<std::string> &text)
{
    if (text && !text->empty())
        FLTFileWriteHashEntryString(file, key, text->c_str());
}

bool FLTSafeWriteUInt64(int fd, uint64_t value, bool hex)
{
    char digits[21];
    return FLTFileWriteWithRetries(fd, digits, FLTFormatUInt64(digits, value, hex));
}

bool FLTSafeWriteInt64(int fd, int64_t value)
{
    if (value < 0) {
        // Sign and digits are separate writes, so a failure in between can leave a lone minus sign
        // behind.
        if (!FLTFileWriteWithRetries(fd, "-", 1))
            return false;
        return FLTSafeWriteUInt64(fd, 0 - static_cast<uint64_t>(value), false);
    }
    return FLTSafeWriteUInt64(fd, static_cast<uint64_t>(value), false);
}

bool FLTFileLineNestingIsReadable(std::string_view line)
{
    // Counts brackets outside strings, so that too deeply nested lines are turned away before
    // parsing. It is no syntax check: mismatched or surplus closing brackets are left to the
    // parser.
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            // Skips the escaped character, so in "a\"[" the inner quote does not end the string
            // and the bracket is not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > FLTFileMaximumLineNesting)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<std::vector<nlohmann::json>>
FLTFileReadSections(const char *path, bool removeOnFailure, const FLTFileSectionFilter &filter)
{
    // No value means the file could not be read; an empty vector means it was read but no line was
    // kept. Null and other addresses below 4096 are refused here.
    if (reinterpret_cast<uintptr_t>(path) < 4096) {
        FLTSDKLogError("Error: input path is invalid");
        return std::nullopt;
    }
    pf::OptError error;
    const std::optional<pf::Data> data
        = pf::files::readRegularFile(path, FLTFileMaximumReadLength, &error);
    if (!data) {
        // Removal applies only to a file that cannot be read as a whole. Unparsable lines do not
        // trigger it.
        if (removeOnFailure)
            unlink(path);
        pf::log::warning("Faultline:Crash", "Unable to read file %s: %s", path,
                         strerror(error ? static_cast<int>(error->code()) : EIO));
        return std::nullopt;
    }
    // The view points into data, which therefore has to stay alive throughout the loop.
    const std::string_view text(reinterpret_cast<const char *>(data->data()), data->size());

    std::vector<nlohmann::json> sections;
    size_t lineStart = 0;
    size_t lineNumber = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        // A last line without a newline is still tried. Moving the start one past the end then
        // puts it beyond the text, which ends the loop.
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        ++lineNumber;
        const std::string_view line(text.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // With exceptions turned off, the parser returns a discarded value for bad input. Lines
        // nested too deeply get the same value, so both are skipped in one place, as are empty
        // lines.
        nlohmann::json parsed = FLTFileLineNestingIsReadable(line)
            ? nlohmann::json::parse(line, nullptr, false)
            : nlohmann::json(nlohmann::json::value_t::discarded);
        if (parsed.is_discarded()) {
            // A line cut off by the end of the process is expected after a
            // crash; the lines before it stay usable.
            pf::log::debug("Faultline:Crash", "Skipping unreadable line %zu of %s", lineNumber,
                           path);
            continue;
        }
        if (!filter) {
            sections.push_back(std::move(parsed));
            continue;
        }
        // The filter can drop a section by returning nothing, or return a different value to be
        // stored in its place.
        if (std::optional<nlohmann::json> kept = filter(parsed))
            sections.push_back(std::move(*kept));
    }
    return sections;
}

std::string FLTFileHexDecodeString(const std::string &text)
{
    std::string bytes;
    // Reverses writeHexString: '4' and '8' combine to 0x48, which is 'H'. A single digit left at
    // the end is ignored, so "486" also gives "H".
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = pf::str::hexDigitValue(text[i]);
        const int low = pf::str::hexDigitValue(text[i + 1]);
        // Decoding stops at the first bad digit and returns what came before it, with no sign of
        // the cut: "48zz69" gives "H".
        if (high < 0 || low < 0)
            break;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return bytes;
}
