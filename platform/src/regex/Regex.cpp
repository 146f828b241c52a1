#include "pf/Regex.h"

#include "pf/Strings.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <functional>
#include <mutex>

namespace pf {

namespace {

// Backtracking budget of one search. The default of the library is too low
// for a greedy ".*" that backtracks over a text of several megabytes, so
// the budget grows with the text; it still stops a runaway pattern.
constexpr std::size_t kMinimumMatchLimit = 10'000'000;
constexpr std::size_t kMatchLimitPerByte = 64;
// Heap for the interpreter's backtracking frames, in kibibytes.
constexpr uint32_t kHeapLimitKiB = 256 * 1024;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 64 * 1024 * 1024;

constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;

// Match context and JIT stack of the calling thread: a JIT stack must not be
// used by two matches at once, and making one per search would be wasteful.
class ThreadMatchContext
{
public:
    ThreadMatchContext()
        : m_context(pcre2_match_context_create(nullptr))
        , m_jitStack(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr))
    {
        pcre2_set_heap_limit(m_context, kHeapLimitKiB);
        if (m_jitStack)
            pcre2_jit_stack_assign(m_context, nullptr, m_jitStack);
    }
    ~ThreadMatchContext()
    {
        pcre2_jit_stack_free(m_jitStack);
        pcre2_match_context_free(m_context);
    }
    ThreadMatchContext(const ThreadMatchContext &) = delete;
    ThreadMatchContext &operator=(const ThreadMatchContext &) = delete;

    pcre2_match_context *forSubjectLength(std::size_t length)
    {
        const std::size_t limit = std::max(kMinimumMatchLimit, length * kMatchLimitPerByte);
        const auto capped = static_cast<uint32_t>(std::min<std::size_t>(limit, UINT32_MAX));
        pcre2_set_match_limit(m_context, capped);
        pcre2_set_depth_limit(m_context, capped);
        return m_context;
    }

private:
    pcre2_match_context *m_context;
    pcre2_jit_stack *m_jitStack;
};

ThreadMatchContext &threadMatchContext()
{
    thread_local ThreadMatchContext context;
    return context;
}

struct CodeDeleter
{
    void operator()(pcre2_code *code) const { pcre2_code_free(code); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

struct MatchDataDeleter
{
    void operator()(pcre2_match_data *data) const { pcre2_match_data_free(data); }
};
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

std::string pcre2Message(int errorCode)
{
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(errorCode, buffer, sizeof buffer) < 0)
        return str::format("PCRE2 error %d", errorCode);
    return reinterpret_cast<const char *>(buffer);
}

CodePtr compileCode(std::string_view pattern, uint32_t flags, uint32_t newline, bool machineCode,
                    int *errorCode, PCRE2_SIZE *errorOffset)
{
    pcre2_compile_context *context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, newline);
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     flags, errorCode, errorOffset, context);
    pcre2_compile_context_free(context);
    if (code && machineCode)
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); // falls back to the interpreter on failure
    return CodePtr(code);
}

uint32_t pcre2Newline(unsigned options)
{
    // Every line terminator ends a line, as the platform's expressions see
    // it, unless the caller's text has only one kind.
    return options & Regex::LinesEndAtLineFeedOnly ? PCRE2_NEWLINE_LF : PCRE2_NEWLINE_ANY;
}

uint32_t pcre2Flags(unsigned options)
{
    uint32_t flags = kCompileOptions;
    if (options & Regex::CaseInsensitive)
        flags |= PCRE2_CASELESS;
    if (options & Regex::DotMatchesLineSeparators)
        flags |= PCRE2_DOTALL;
    if (options & Regex::AnchorsMatchLines)
        flags |= PCRE2_MULTILINE;
    return flags;
}

// Offset just past the character at `offset`: a CR LF pair counts as one
// where it is one line end, and a UTF-8 sequence (or a stray byte) as one
// character.
std::size_t nextCharacter(std::string_view text, std::size_t offset, bool crLfIsOneLineEnd)
{
    if (crLfIsOneLineEnd && text[offset] == '\r' && offset + 1 < text.size()
        && text[offset + 1] == '\n')
        return offset + 2;
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
        ++offset;
    return offset;
}

// Bytes a UTF-8 lead byte announces, itself included; 1 for any other byte.
std::size_t announcedLength(unsigned char byte)
{
    if (byte < 0xC0)
        return 1;
    if (byte < 0xE0)
        return 2;
    if (byte < 0xF0)
        return 3;
    if (byte < 0xF8)
        return 4;
    return byte < 0xFC ? 5 : 6;
}

// The text as the matcher may read it. With invalid UTF-8 allowed, PCRE2's
// interpreter (as Debian ships it) reads up to five bytes past the subject's
// end when the text ends inside a sequence a lead byte announced: outside
// the buffer when it ends a page. Such a text is matched in a copy padded
// with zeros, which no read passes and which leaves every offset as it was;
// any other text is matched where it is.
class Subject
{
public:
    explicit Subject(std::string_view text) : m_view(text)
    {
        constexpr std::size_t kLongestSequence = 6;
        const std::size_t from
            = text.size() > kLongestSequence ? text.size() - kLongestSequence : 0;
        for (std::size_t i = from; i < text.size(); ++i) {
            if (i + announcedLength(static_cast<unsigned char>(text[i])) > text.size()) {
                m_padded.reserve(text.size() + kLongestSequence);
                m_padded.assign(text);
                m_padded.append(kLongestSequence, '\0');
                m_view = std::string_view(m_padded.data(), text.size());
                break;
            }
        }
    }
    Subject(const Subject &) = delete;
    Subject &operator=(const Subject &) = delete;

    std::string_view view() const { return m_view; }

private:
    std::string m_padded;
    std::string_view m_view;
};

} // namespace

struct Regex::Impl
{
    std::string pattern;
    uint32_t flags = 0;
    uint32_t newline = PCRE2_NEWLINE_ANY;
    bool machineCode = true;
    CodePtr code;
    std::size_t captureCount = 0;
    // The same pattern compiled anchored, made on first use: the JIT cannot
    // anchor a search at match time, only at compile time.
    mutable std::once_flag anchoredOnce;
    mutable CodePtr anchoredCode;

    const pcre2_code *anchored() const
    {
        std::call_once(anchoredOnce, [this] {
            int errorCode = 0;
            PCRE2_SIZE errorOffset = 0;
            anchoredCode = compileCode(pattern, flags | PCRE2_ANCHORED, newline, machineCode,
                                       &errorCode, &errorOffset);
        });
        return anchoredCode ? anchoredCode.get() : nullptr;
    }

    // One search; the PCRE2 result code (> 0 on a match).
    int run(const pcre2_code *program, std::string_view text, std::size_t offset, uint32_t options,
            pcre2_match_data *data) const
    {
        static const char empty = '\0';
        const auto subject = reinterpret_cast<PCRE2_SPTR>(text.empty() ? &empty : text.data());
        pcre2_match_context *context = threadMatchContext().forSubjectLength(text.size());
        int rc = pcre2_match(program, subject, text.size(), offset, options, data, context);
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(program, subject, text.size(), offset, options | PCRE2_NO_JIT, data,
                             context);
        return rc;
    }

    std::vector<std::optional<Range>> groups(pcre2_match_data *data) const
    {
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(data);
        std::vector<std::optional<Range>> result(captureCount + 1);
        for (std::size_t i = 0; i <= captureCount; ++i) {
            const PCRE2_SIZE start = ovector[2 * i];
            const PCRE2_SIZE end = ovector[2 * i + 1];
            if (start == PCRE2_UNSET || end == PCRE2_UNSET)
                continue;
            result[i] = Range {start, end >= start ? end - start : 0};
        }
        return result;
    }

    // Calls `found` for each non-overlapping match in order; stops when it
    // returns false.
    void forEachMatch(std::string_view text,
                      const std::function<bool(pcre2_match_data *)> &found) const
    {
        const Subject subject(text);
        text = subject.view();
        MatchDataPtr data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
        std::size_t offset = 0;
        uint32_t options = 0;
        while (offset <= text.size()) {
            const int rc = run(code.get(), text, offset, options, data.get());
            if (rc < 0) {
                if (options == 0 || offset >= text.size())
                    return;
                // An empty match was here: move on by one character and retry.
                offset = nextCharacter(text, offset, newline == PCRE2_NEWLINE_ANY);
                options = 0;
                continue;
            }
            if (!found(data.get()))
                return;
            const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(data.get());
            offset = std::max<std::size_t>(ovector[1], ovector[0]);
            options = ovector[0] == ovector[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
        }
    }
};

Regex::Match::Match(std::string_view subject, std::vector<std::optional<Range>> groups)
    : m_subject(subject), m_groups(std::move(groups))
{ }

std::optional<Regex::Range> Regex::Match::range(std::size_t group) const
{
    if (group >= m_groups.size())
        return std::nullopt;
    return m_groups[group];
}

std::optional<std::string_view> Regex::Match::group(std::size_t group) const
{
    const std::optional<Range> r = range(group);
    if (!r)
        return std::nullopt;
    return m_subject.substr(r->offset, r->length);
}

Regex::Regex(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl))
{ }

std::optional<Regex> Regex::compile(std::string_view pattern, unsigned options, Error *error)
{
    auto impl = std::make_shared<Impl>();
    impl->pattern = std::string(pattern);
    impl->flags = pcre2Flags(options);
    impl->newline = pcre2Newline(options);
    impl->machineCode = !(options & Interpreted);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    impl->code = compileCode(pattern, impl->flags, impl->newline, impl->machineCode, &errorCode,
                             &errorOffset);
    if (!impl->code) {
        if (error) {
            const std::string reason
                = str::format("%s at offset %zu", pcre2Message(errorCode).c_str(), errorOffset);
            *error = Error(kCocoaErrorDomain, 2048,
                           {{kLocalizedDescriptionKey,
                             "The value \u201c" + impl->pattern + "\u201d is invalid."},
                            {kLocalizedFailureReasonErrorKey, reason}});
        }
        return std::nullopt;
    }
    uint32_t captures = 0;
    pcre2_pattern_info(impl->code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    impl->captureCount = captures;
    return Regex(std::move(impl));
}

std::vector<Regex::Match> Regex::matches(std::string_view text) const
{
    std::vector<Match> result;
    m_impl->forEachMatch(text, [&](pcre2_match_data *data) {
        result.emplace_back(text, m_impl->groups(data));
        return true;
    });
    return result;
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const
{
    return firstMatch(text, 0, MatchNone);
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text, std::size_t startOffset,
                                              unsigned matchOptions) const
{
    if (startOffset > text.size())
        return std::nullopt;
    const pcre2_code *program = m_impl->code.get();
    if (matchOptions & MatchAnchored)
        program = m_impl->anchored();
    if (!program)
        return std::nullopt;
    MatchDataPtr data(pcre2_match_data_create_from_pattern(program, nullptr));
    const Subject subject(text);
    if (m_impl->run(program, subject.view(), startOffset, 0, data.get()) < 0)
        return std::nullopt;
    return Match(text, m_impl->groups(data.get()));
}

std::size_t Regex::numberOfMatches(std::string_view text) const
{
    std::size_t count = 0;
    m_impl->forEachMatch(text, [&](pcre2_match_data *) {
        ++count;
        return true;
    });
    return count;
}

std::size_t Regex::captureGroupCount() const
{
    return m_impl->captureCount;
}

const std::string &Regex::pattern() const
{
    return m_impl->pattern;
}

} // namespace pf
