#pragma once

#include <string>

namespace pf::internal {

// A shared library opened with dlopen when a feature first needs it, so that
// programs which never use the feature do not map it, nor the libraries it
// brings, at start. Never closed: functions taken from it stay valid for the
// life of the process. Thread-safe once constructed; callers keep one
// instance in a function-local static.
class LoadedLibrary
{
public:
    // Opens `soname`; on failure logs once, under `category`, that `purpose`
    // is unavailable and why, and every symbol() returns nullptr.
    LoadedLibrary(const char *soname, const char *category, const char *purpose);

    bool loaded() const { return m_handle != nullptr; }
    // What dlopen said when the library could not be opened.
    const std::string &error() const { return m_error; }

    // The symbol `name`, or nullptr (logged) when the library is not loaded
    // or lacks it.
    void *symbol(const char *name) const;

    template<typename Function>
    bool resolve(const char *name, Function *function) const
    {
        *function = reinterpret_cast<Function>(symbol(name));
        return *function != nullptr;
    }

    // The function `name` of a library that a stand-in forwards to: nullptr
    // when the library is not there at all; a library that loaded but lacks
    // it is older than this program needs, which stops the process.
    template<typename Function>
    Function required(const char *name) const
    {
        if (!loaded())
            return nullptr;
        Function function = nullptr;
        if (!resolve(name, &function))
            lacking(name);
        return function;
    }

private:
    [[noreturn]] void lacking(const char *name) const;

    const char *m_soname;
    const char *m_category;
    void *m_handle = nullptr;
    std::string m_error;
};

} // namespace pf::internal

// In a stand-in for the library function `function`: real_<function>, the
// real one from `library` (a LoadedLibrary), resolved on the first call.
#define PF_REAL_FUNCTION(library, function)                                                        \
    static const auto real_##function = (library).required<decltype(&::function)>(#function)
