/*
 * Turns the raw addresses of a recorded crash into readable names before the report is packaged.
 * The report operation first rewrites a mangled C++ exception name in place, then loads the binary
 * images and handles the symbolicatable files one by one. For each file it builds an array of
 * threads and frames that three operations share: one looks up symbols, one demangles them and one
 * writes the result beside the source. They pass data by changing the shared frames, so they have
 * to run in that order.
 */
#include "Faultline/FLTProcessReportOperation.h"

#include "Faultline/FLTFile.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTRecordNames.h"
#include "Faultline/FLTStackFrame.h"
#include "Faultline/FLTSymbolResolver.h"
#include "Faultline/FLTUtilities.h"

#include "pf/Files.h"
#include "pf/Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <unistd.h>

namespace {

// The demangler allocates its result with malloc, so the text is copied and then freed here.
// Freeing null on the failure path is harmless.
std::optional<std::string> demangled(const char *name)
{
    int status = 0;
    char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !text) {
        free(text);
        return std::nullopt;
    }
    std::string result = text;
    free(text);
    return result;
}

std::string hexEncoded(const std::string &text)
{
    return FLTNSDataToHexString(text);
}

// A thread's "stacktrace" value; a thread of any other shape has none.
const nlohmann::json &stackOf(const nlohmann::json &thread)
{
    // Static because a reference is returned, which must outlive the call.
    static const nlohmann::json none = nlohmann::json::array();
    if (!thread.is_object())
        return none;
    const auto found = thread.find("stacktrace");
    return found == thread.end() ? none : *found;
}

} // namespace

// ---- thread-array operations --------------------------------------------

FLTThreadArrayOperation::FLTThreadArrayOperation(std::shared_ptr<FLTThreadArray> threadArray)
    : m_threadArray(std::move(threadArray))
{ }

// Hands the frames to the block by reference, in thread order, so changes made there are seen by
// the operations that run later on the same array. A null array is treated as empty.
void FLTThreadArrayOperation::enumerateFramesWithBlock(
    const std::function<void(FLTStackFrame &)> &block) const
{
    if (!m_threadArray)
        return;
    for (const auto &thread : *m_threadArray) {
        for (const auto &frame : thread) {
            block(*frame);
            if (isCancelled())
                break;
        }
    }
}

// The resolver is held as a plain pointer and is not owned, so it must outlive the operation.
FLTSymbolicationOperation::FLTSymbolicationOperation(std::shared_ptr<FLTThreadArray> threadArray,
                                                     FLTSymbolResolver *resolver)
    : FLTThreadArrayOperation(std::move(threadArray)), m_resolver(resolver)
{ }

void FLTSymbolicationOperation::main()
{
    enumerateFramesWithBlock([this](FLTStackFrame &frame) { m_resolver->updateStackFrame(frame); });
}

// Chooses by prefix. "_Z" starts an ordinary mangled C++ name, while "__Z" is one with an extra
// underscore in front, accepted only with a block suffix. Other names, and null, give no result,
// and callers keep what they had.
std::optional<std::string> FLTDemangleOperation::demangleSymbol(const char *name)
{
    if (!name)
        return std::nullopt;
    if (strncmp(name, "_Z", 2) == 0)
        return demangleCppSymbol(name);
    if (strncmp(name, "__Z", 3) == 0)
        return demangleBlockInvokeCppSymbol(name);
    return std::nullopt;
}

std::optional<std::string> FLTDemangleOperation::demangleCppSymbol(const char *name)
{
    return demangled(name);
}

// Demangles the function around a block and puts the suffix back. In "__Z3foov_block_invoke" the
// suffix starts at 8, the 7 characters from index 1 are "_Z3foov", and the result is
// "foo()_block_invoke".
std::optional<std::string> FLTDemangleOperation::demangleBlockInvokeCppSymbol(const char *name)
{
    const std::string text = name;
    const auto suffix = text.rfind("_block_invoke");
    // The shortest prefix let through has five characters, such as "__Z1f", which leaves "_Z1f"
    // once the extra underscore is dropped.
    if (suffix == std::string::npos || suffix < 5)
        return std::nullopt;
    const auto prefix = demangleSymbol(text.substr(1, suffix - 1).c_str());
    if (!prefix)
        return std::nullopt;
    return *prefix + text.substr(suffix);
}

// Type names carry no "_Z" prefix, so the prefix test of demangleSymbol would turn them away.
// "St13runtime_error" becomes "std::runtime_error".
std::optional<std::string> FLTDemangleOperation::demangleTypeName(const char *name)
{
    if (!name || !*name)
        return std::nullopt;
    return demangled(name);
}

// Works from the raw symbol and replaces the display symbol only on success, so a C function keeps
// the name the resolver gave it.
void FLTDemangleOperation::main()
{
    enumerateFramesWithBlock([](FLTStackFrame &frame) {
        if (!frame.rawSymbol)
            return;
        if (auto symbol = demangleSymbol(frame.rawSymbol->c_str()))
            frame.symbol = std::move(symbol);
    });
}

FLTSerializeSymbolicatedFramesOperation::FLTSerializeSymbolicatedFramesOperation(
    std::shared_ptr<FLTThreadArray> threadArray, std::string outputPath)
    : FLTThreadArrayOperation(std::move(threadArray)), m_outputPath(std::move(outputPath))
{ }

void FLTSerializeSymbolicatedFramesOperation::main()
{
    // Written under a name that packaging passes over and renamed into place
    // only once whole: a disk filling part way leaves no half of a file to
    // be sent for a whole one.
    const std::string name = FLTLastPathComponent(m_outputPath);
    // Puts a dot before the last component and stays in the same directory, since a rename cannot
    // cross file systems: "/r/a.symbolicated" is written as "/r/.a.symbolicated".
    const std::string working
        = m_outputPath.substr(0, m_outputPath.size() - name.size()) + "." + name;
    // Clears away what an interrupted earlier run may have left under this name.
    unlink(working.c_str());
    FLTFile file;
    if (!FLTFileInitWithPathMode(&file, working.c_str(), false, true)) {
        pf::log::warning("Faultline:Crash:Symbolication", "Failed to create output file");
        return;
    }
    writeThreads(file);
    // Flushed before the failure flag is read, so that an error in writing the last buffered bytes
    // is not missed.
    FLTFileFlushWriteBuffer(&file);
    const bool whole = !file.writeFailed;
    // The order of the tests matters: the file is closed in every case, and the rename happens
    // only if the writes and the close succeeded.
    if (!FLTFileClose(&file) || !whole || rename(working.c_str(), m_outputPath.c_str()) != 0) {
        pf::log::warning("Faultline:Crash:Symbolication", "Unable to write %s",
                         m_outputPath.c_str());
        unlink(working.c_str());
    }
}

// Writes an array of threads, each an array of frames, in the order of the source file so that
// indexes still match it.
void FLTSerializeSymbolicatedFramesOperation::writeThreads(FLTFile &file) const
{
    FLTFileWriteSectionStart(&file, FLTSectionThreads);
    FLTFileWriteArrayStart(&file);
    for (const auto &thread : *threadArray()) {
        FLTFileWriteArrayStart(&file);
        for (const auto &frame : thread) {
            FLTFileWriteHashStart(&file);
            const char *symbol = frame->symbol ? frame->symbol->c_str() : nullptr;
            const char *raw = frame->rawSymbol ? frame->rawSymbol->c_str() : nullptr;
            FLTFileWriteHashEntryString(&file, "symbol", symbol);
            // The raw name is left out when it equals the symbol, so a reader takes a missing
            // raw_symbol to mean the same name. With neither known, both keys are written.
            if (frame->symbol != frame->rawSymbol || (!symbol && !raw))
                FLTFileWriteHashEntryString(&file, "raw_symbol", raw);
            FLTFileWriteHashEntryUint64(&file, "offset", frame->offset);
            FLTFileWriteHashEntryString(&file, "library",
                                        frame->library ? frame->library->c_str() : nullptr);
            FLTFileWriteHashEnd(&file);
        }
        FLTFileWriteArrayEnd(&file);
    }
    FLTFileWriteArrayEnd(&file);
    FLTFileWriteSectionEnd(&file);
}

// ---- the report ----------------------------------------------------------

FLTProcessReportOperation::FLTProcessReportOperation(std::shared_ptr<FLTInternalReport> report,
                                                     std::shared_ptr<FLTSymbolResolver> resolver)
    : m_report(std::move(report)), m_resolver(std::move(resolver))
{ }

std::string FLTProcessReportOperation::binaryImagePath() const
{
    return m_report->binaryImagePath();
}

// Builds frames from the first line that holds a threads array. Returns null when the file cannot
// be read, has no such line or holds too many frames.
std::shared_ptr<FLTThreadArray>
FLTProcessReportOperation::threadArrayFromFile(const std::string &path)
{
    const auto lines = FLTFileReadSections(path.c_str(), false);
    if (!lines)
        return nullptr;
    for (const nlohmann::json &line : *lines) {
        if (!line.contains(FLTSectionThreads) || !line[FLTSectionThreads].is_array())
            continue;
        // Counted before any frame is made: each takes a dozen times the
        // memory of its entry.
        size_t entries = 0;
        for (const nlohmann::json &thread : line[FLTSectionThreads])
            entries += stackOf(thread).size();
        if (entries > kMaximumSymbolicatedFrames) {
            pf::log::warning("Faultline:Crash:Symbolication",
                             "Too many frames to symbolicate in %s", path.c_str());
            return nullptr;
        }
        auto threads = std::make_shared<FLTThreadArray>();
        for (const nlohmann::json &thread : line[FLTSectionThreads]) {
            std::vector<std::shared_ptr<FLTStackFrame>> frames;
            for (const nlohmann::json &address : stackOf(thread)) {
                // Values of another type are skipped, since converting them could throw or give a
                // meaningless address.
                if (!address.is_number_unsigned())
                    continue;
                auto frame = FLTStackFrame::stackFrameWithAddress(address.get<uint64_t>());
                // The innermost frame is where the thread stood, not a
                // return address.
                frame->exact = frames.empty();
                frames.push_back(std::move(frame));
            }
            // A thread without usable frames is kept as an empty entry, so that the later threads
            // do not move to other indexes.
            threads->push_back(std::move(frames));
        }
        return threads;
    }
    return nullptr;
}

// Writes its result to the source path with ".symbolicated" added and leaves the source alone.
// True means that the frames were read and the steps started; a failed write is only logged by the
// serializing step.
bool FLTProcessReportOperation::symbolicateFile(const std::string &path,
                                                FLTSymbolResolver *resolver)
{
    if (!pf::files::exists(path))
        return false;
    auto threads = threadArrayFromFile(path);
    if (!threads)
        return false;
    auto symbolication = std::make_shared<FLTSymbolicationOperation>(threads, resolver);
    auto demangling = std::make_shared<FLTDemangleOperation>(threads);
    auto serializing = std::make_shared<FLTSerializeSymbolicatedFramesOperation>(
        threads, path + ".symbolicated");
    // Demangling needs the raw symbols that the lookup sets, and serializing needs the outcome of
    // both.
    symbolication->start();
    demangling->start();
    serializing->start();
    return true;
}

// Replaces the mangled name in the first line of the exception record and keeps the remaining
// lines byte for byte. A record that is not of type "c++", or whose name does not demangle, is
// left untouched and gives false.
bool FLTProcessReportOperation::demangleExceptionTypeName(const std::string &path)
{
    const std::optional<pf::Data> data = pf::files::readRegularFile(path, FLTFileMaximumReadLength);
    if (!data || data->empty())
        return false;
    const std::string_view text(reinterpret_cast<const char *>(data->data()), data->size());
    // For "A\nB\n" the first line ends at 1 and the rest starts at 2. Without a newline both
    // positions are clamped to the size, so the whole text is the first line and the rest is
    // empty.
    const size_t firstEnd = std::min(text.find('\n'), text.size());
    const std::string_view rest = text.substr(std::min(firstEnd + 1, text.size()));
    // Checked before parsing, so that a line nested too deeply is turned away before the parser
    // sees it.
    if (!FLTFileLineNestingIsReadable(text.substr(0, firstEnd)))
        return false;
    // Ordered: the line keeps its keys in the order they were written.
    nlohmann::ordered_json line
        = nlohmann::ordered_json::parse(text.substr(0, firstEnd), nullptr, false);
    if (line.is_discarded() || !line.contains(FLTSectionException))
        return false;
    nlohmann::ordered_json &exception = line[FLTSectionException];
    // A record left by a crashed run may hold anything: only the expected
    // types are read, so that nothing throws.
    if (!exception.is_object())
        return false;
    const auto type = exception.find("type");
    const auto nameEntry = exception.find("name");
    if (type == exception.end() || !type->is_string() || *type != "c++"
        || nameEntry == exception.end() || !nameEntry->is_string())
        return false;
    // The name is stored as hexadecimal text, so it is decoded for demangling and encoded again
    // before being written back.
    const std::string name = FLTFileHexDecodeString(nameEntry->get<std::string>());
    const auto readable = FLTDemangleOperation::demangleTypeName(name.c_str());
    if (!readable || *readable == name)
        return false;
    exception["name"] = hexEncoded(*readable);
    const std::string rewritten = line.dump() + "\n" + std::string(rest);
    // Written to a temporary file renamed over the old one: a crash part way
    // leaves the old file, never half of one.
    if (pf::files::writeFileAtomically(path, rewritten)) {
        pf::log::warning("Faultline:Crash:Symbolication", "Unable to rewrite %s", path.c_str());
        return false;
    }
    return true;
}

void FLTProcessReportOperation::main()
{
    // Whatever a crashed run left in its records, the report is packaged
    // afterwards: a record that trips the reader ends processing, not the
    // start.
    try {
        // Needs no binary images, so it comes first and takes effect even when loading them fails
        // below.
        demangleExceptionTypeName(m_report->pathForContentFile(FLTExceptionFile));
        // Addresses cannot be matched to symbols without the images, so the files are left
        // unsymbolicated if these do not load.
        if (!m_resolver->loadBinaryImagesFromFile(binaryImagePath()))
            return;
        m_report->enumerateSymbolicatableFilesInContent(
            [this](const std::string &path) { symbolicateFile(path, m_resolver.get()); });
    } catch (const nlohmann::json::exception &error) {
        pf::log::warning("Faultline:Crash:Symbolication", "Unable to process report %s: %s",
                         m_report->path().c_str(), error.what());
    }
}
