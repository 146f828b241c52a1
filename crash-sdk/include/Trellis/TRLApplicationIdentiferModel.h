#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class TRLIcon;

// What identifies this exact build of the application to the servers: the
// identifier of each architecture slice of the running executable, the
// build instance identifier derived from them, the versions it was built
// with and for, the installation identifier and the application icon.
//
// Executables are read as ELF (the programs here) or Mach-O: an ELF file
// has one slice named from its machine, identified by its GNU build-id in
// hex (40 digits for the SHA-1 build-ids the programs are linked with);
// its minimum version is the one its GNU ABI tag names, its built version
// that of the C library it was compiled against. A Mach-O file has one
// slice per architecture, identified by its 32-digit UUID, with the
// versions of its version-minimum command.
//
// Made once, then read-only: safe to read from any thread.
class TRLApplicationIdentiferModel
{
public:
    struct Version
    {
        std::uint32_t major = 0;
        std::uint32_t minor = 0;
        std::uint32_t bugfix = 0;
    };

    // Makes the application icon; called once while the model is made.
    using IconSource = std::function<std::shared_ptr<TRLIcon>()>;

    // The model of the running executable; null when its file cannot be
    // read.
    static std::shared_ptr<TRLApplicationIdentiferModel>
    initWithInstallID(const std::string &installID, const IconSource &icon = {});
    // The same for the executable at `path`.
    static std::shared_ptr<TRLApplicationIdentiferModel>
    initWithInstallID(const std::string &installID, const std::string &path,
                      const IconSource &icon = {});

    // Reads the slices of the executable; false when its file cannot be
    // opened, is no regular file, is shorter than 16 bytes or cannot be
    // mapped.
    bool computeExecutableInfo();
    bool computeExecutableInfo(const std::string &path);
    // SHA-1 of the slice identifiers in the order of their architecture
    // names; always true.
    bool computeInstanceIdentifier();

    std::string builtSDKString() const;
    std::string minimumSDKString() const;

    // Architecture name to slice identifier, sorted by name.
    const std::map<std::string, std::string> &architectureUUIDMap() const
    {
        return m_architectureUUIDMap;
    }
    const std::string &installID() const { return m_installID; }
    const std::shared_ptr<TRLIcon> &icon() const { return m_icon; }
    const std::optional<std::string> &bundleIdentifier() const { return m_bundleIdentifier; }
    const std::string &instanceIdentifier() const { return m_instanceIdentifier; }
    Version builtSDK() const { return m_builtSDK; }
    Version minimumSDK() const { return m_minimumSDK; }

private:
    void readMachO(const void *address, std::uint64_t size);
    void readElf(const void *address, std::uint64_t size);

    std::map<std::string, std::string> m_architectureUUIDMap;
    std::string m_installID;
    std::shared_ptr<TRLIcon> m_icon;
    std::optional<std::string> m_bundleIdentifier;
    std::string m_instanceIdentifier;
    Version m_builtSDK;
    Version m_minimumSDK;
};
