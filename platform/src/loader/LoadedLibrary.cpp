/*
 * Opens a shared library, keeps the loader's reason if that fails, and looks functions up by name;
 * a library that did not open answers nullptr without another log line.
 */
#include "LoadedLibrary.h"

#include "pf/Log.h"

#include <dlfcn.h>

namespace pf::internal {

LoadedLibrary::LoadedLibrary(const char *soname, const char *category, const char *purpose)
    : m_soname(soname), m_category(category)
{
    // RTLD_NOW makes an unresolved function fail here, where it is logged, and not in some later
    // call.
    m_handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (m_handle)
        return;
    const char *why = ::dlerror();
    m_error = why ? why : "unknown error";
    log::error(category, "Cannot load %s, needed %s: %s", soname, purpose, m_error.c_str());
}

void *LoadedLibrary::symbol(const char *name) const
{
    if (!m_handle)
        return nullptr;
    void *found = ::dlsym(m_handle, name);
    if (!found)
        log::error(m_category, "%s lacks the function %s", m_soname, name);
    return found;
}

void LoadedLibrary::lacking(const char *name) const
{
    log::checkFailed(__FILE__, __LINE__, "the function is there", m_category,
                     "%s lacks %s: the installed library is older than this program needs",
                     m_soname, name);
}

} // namespace pf::internal
