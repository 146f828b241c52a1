#pragma once

#include "Faultline/FLTBinaryImage.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

class FLTStackFrame;
struct FLTMachOFile;

// Resolves a crashed process's addresses in this process, at the next
// launch: the crashed process's images come from its binary-image record;
// an image that is loaded now too (same build-id) gives its symbols from
// its file's .symtab, or from /usr/lib/debug/.build-id/, or its .dynsym,
// but only when that file's build-id is still the recorded one (a rebuilt
// file gives nothing); the dynamic loader's lookup comes last.
class FLTSymbolResolver
{
public:
    FLTSymbolResolver();
    ~FLTSymbolResolver();
    FLTSymbolResolver(const FLTSymbolResolver &) = delete;
    FLTSymbolResolver &operator=(const FLTSymbolResolver &) = delete;

    // "load" lines with a base and a size, sorted by base (file order kept
    // among equal bases). False when the file has no line.
    bool loadBinaryImagesFromFile(const std::string &path);
    // The first image whose range holds the address; null when none.
    const nlohmann::json *loadedBinaryImageForPC(uint64_t address) const;
    bool fillInImageDetails(FLTBinaryImageDetails *details, const std::string &uuid) const;
    // True when the frame got a symbol lookup.
    bool updateStackFrame(FLTStackFrame &frame);
    std::shared_ptr<FLTStackFrame> frameForAddress(uint64_t address);

    const std::vector<nlohmann::json> &binaryImages() const { return m_binaryImages; }

private:
    struct MappedFile;
    void indexImages();
    const MappedFile *mapped(const std::string &path);
    bool lookUpInFile(const std::string &path, const std::string &uuid, uint64_t linkAddress,
                      bool exact, bool dynamicOnly, std::string *name, uint64_t *offset);

    std::vector<nlohmann::json> m_binaryImages;
    // An end past the last address: base + size may not fit 64 bits.
    using End = unsigned __int128;
    // Beside each image of m_binaryImages: its base, and the furthest end
    // (base + size) of it and the images before it, so that a lookup is
    // two binary searches however many images and frames a record holds.
    std::vector<uint64_t> m_bases;
    std::vector<End> m_furthestEnds;
    std::map<std::string, std::unique_ptr<MappedFile>> m_files;
};
