#pragma once

#include "Faultline/FLTFile.h"

#include "pf/Operation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FLTInternalReport;
class FLTStackFrame;
class FLTSymbolResolver;

// Report processing at the next launch, run synchronously (start) on the
// reports controller's work queue before packaging: for each crash file
// with threads, symbolication, demangling and serialisation into
// "<file>.symbolicated" ({"threads": [[frame, ...], ...]}), the frames in
// the order of the file's "stacktrace" arrays. A "c++" exception's type
// name, written mangled at crash time, is demangled in place.
//
// Nothing here stops packaging: what cannot be resolved stays unresolved.

using FLTThreadArray = std::vector<std::vector<std::shared_ptr<FLTStackFrame>>>;

class FLTThreadArrayOperation : public pf::Operation
{
public:
    explicit FLTThreadArrayOperation(std::shared_ptr<FLTThreadArray> threadArray);
    // Threads in order, frames in order; once cancelled, each thread's
    // frames after its first are skipped.
    void enumerateFramesWithBlock(const std::function<void(FLTStackFrame &)> &block) const;
    const std::shared_ptr<FLTThreadArray> &threadArray() const { return m_threadArray; }

private:
    std::shared_ptr<FLTThreadArray> m_threadArray;
};

class FLTSymbolicationOperation : public FLTThreadArrayOperation
{
public:
    FLTSymbolicationOperation(std::shared_ptr<FLTThreadArray> threadArray,
                              FLTSymbolResolver *resolver);

protected:
    void main() override;

private:
    FLTSymbolResolver *m_resolver;
};

class FLTDemangleOperation : public FLTThreadArrayOperation
{
public:
    using FLTThreadArrayOperation::FLTThreadArrayOperation;
    // "_Z" names through the C++ demangler, "__Z...block_invoke" names with
    // their suffix kept; nullopt for anything else or a failure.
    static std::optional<std::string> demangleSymbol(const char *name);
    static std::optional<std::string> demangleCppSymbol(const char *name);
    static std::optional<std::string> demangleBlockInvokeCppSymbol(const char *name);
    // A type name as the runtime writes it ("St13runtime_error"); nullopt
    // when it does not demangle.
    static std::optional<std::string> demangleTypeName(const char *name);

protected:
    void main() override;
};

class FLTSerializeSymbolicatedFramesOperation : public FLTThreadArrayOperation
{
public:
    FLTSerializeSymbolicatedFramesOperation(std::shared_ptr<FLTThreadArray> threadArray,
                                            std::string outputPath);

protected:
    void main() override;

private:
    void writeThreads(FLTFile &file) const;

    std::string m_outputPath;
};

class FLTProcessReportOperation : public pf::Operation
{
public:
    FLTProcessReportOperation(std::shared_ptr<FLTInternalReport> report,
                              std::shared_ptr<FLTSymbolResolver> resolver);

    // Past this many stack entries the symbolicated copy of a crash file
    // would be too long to be packaged (an unresolved frame alone is 59
    // bytes of it); a crash writes far fewer within the length it is read
    // up to.
    static constexpr size_t kMaximumSymbolicatedFrames = FLTFileMaximumPackagedLength / 59;

    std::string binaryImagePath() const;
    // The first "threads" line of a crash file; a thread's first frame is
    // its exact instruction pointer, the others return addresses. Nothing
    // when there is no such line or it holds more than
    // kMaximumSymbolicatedFrames entries.
    static std::shared_ptr<FLTThreadArray> threadArrayFromFile(const std::string &path);
    bool symbolicateFile(const std::string &path, FLTSymbolResolver *resolver);
    // Rewrites a "c++" exception line's mangled type name (a temporary file
    // renamed over the crash file); true when it changed the file.
    static bool demangleExceptionTypeName(const std::string &path);

protected:
    void main() override;

private:
    std::shared_ptr<FLTInternalReport> m_report;
    std::shared_ptr<FLTSymbolResolver> m_resolver;
};
