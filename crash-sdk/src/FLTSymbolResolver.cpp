/*
 * Turns code addresses into symbol names with the help of a recorded list of binary images.
 * Loading keeps the images that have a base and a size, sorts them by base and builds two parallel
 * arrays that address lookups bisect, so it has to come before any frame is resolved. An address
 * becomes an offset into its image, which is looked up in ELF files and, failing that, through the
 * dynamic loader. Opened files are cached by path.
 */
#include "Faultline/FLTSymbolResolver.h"

#include "Faultline/FLTFile.h"
#include "Faultline/FLTRecordNames.h"
#include "Faultline/FLTStackFrame.h"

#include "Trellis/FLTElf.h"

#include "Faultline/FLTUtilities.h"

#include "pf/Log.h"

#include <algorithm>
#include <dlfcn.h>

// A failed open is represented too, with ok left false; the destructor then has nothing to
// destroy.
struct FLTSymbolResolver::MappedFile
{
    FLTElfFile file;
    bool ok = false;
    std::optional<std::string> buildID;
    uint64_t lowestLoadAddress = 0;
    bool fullSymbolTable = false;

    ~MappedFile()
    {
        if (ok)
            FLTElfFileDestroy(&file);
    }
    const void *bytes() const { return file.mappedFile; }
    uint64_t size() const { return static_cast<uint64_t>(file.size); }
};

namespace {

std::optional<uint64_t> number(const nlohmann::json &object, const char *key)
{
    if (!object.contains(key) || !object[key].is_number_unsigned())
        return std::nullopt;
    return object[key].get<uint64_t>();
}

std::string debugFilePath(const std::string &uuid)
{
    // The first two characters name the directory and the rest the file: abcdef gives
    // ab/cdef.debug. The empty path returned for a shorter id makes mapped() yield an entry that
    // is not ok.
    if (uuid.size() < 3)
        return {};
    return "/usr/lib/debug/.build-id/" + uuid.substr(0, 2) + "/" + uuid.substr(2) + ".debug";
}

// The dynamic loader's nearest symbol, as a last resort (dynamic symbols
// only).
bool lookUpWithLoader(uint64_t address, bool exact, std::string *name, uint64_t *offset)
{
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void *>(address), &info))
        return false;
    // A return address on a symbol's first byte belongs to the call before it. With symbols at
    // 0x1000 and 0x1040, 0x1040 becomes 0x103e and is reported as the first symbol plus 0x3e.
    if (!exact && info.dli_saddr && reinterpret_cast<uint64_t>(info.dli_saddr) == address) {
        address -= 2;
        if (!dladdr(reinterpret_cast<void *>(address), &info))
            return false;
    }
    // dladdr can succeed by finding only the containing object, with no symbol near the address.
    if (!info.dli_sname || !info.dli_saddr)
        return false;
    *name = info.dli_sname;
    *offset = address - reinterpret_cast<uint64_t>(info.dli_saddr);
    return true;
}

} // namespace

FLTSymbolResolver::FLTSymbolResolver() = default;
FLTSymbolResolver::~FLTSymbolResolver() = default;

bool FLTSymbolResolver::loadBinaryImagesFromFile(const std::string &path)
{
    if (path.empty())
        return false;
    const auto lines = FLTFileReadSections(path.c_str(), false);
    if (!lines || lines->empty()) {
        pf::log::warning("Faultline:Crash:SymbolResolver", "failed to read binary image file %s",
                         path.c_str());
        return false;
    }
    // Cleared only after the new file has been read, so a failed load keeps the earlier images.
    m_binaryImages.clear();
    for (const nlohmann::json &line : *lines) {
        if (!line.contains(FLTSectionLoad) || !line[FLTSectionLoad].is_object())
            continue;
        const nlohmann::json &image = line[FLTSectionLoad];
        // Sorting and indexing read both numbers without checking again, so an image lacking
        // either must not get in.
        if (number(image, "base") && number(image, "size"))
            m_binaryImages.push_back(image);
    }
    std::stable_sort(m_binaryImages.begin(), m_binaryImages.end(),
                     [](const nlohmann::json &a, const nlohmann::json &b) {
                         return a["base"].get<uint64_t>() < b["base"].get<uint64_t>();
                     });
    indexImages();
    return true;
}

void FLTSymbolResolver::indexImages()
{
    m_bases.clear();
    m_furthestEnds.clear();
    End furthest = 0;
    for (const nlohmann::json &image : m_binaryImages) {
        const uint64_t base = image["base"].get<uint64_t>();
        // A running maximum, so the array never decreases even when images overlap: [100,500),
        // [200,250) and [600,700) give 500, 500, 700.
        furthest = std::max(furthest, End {base} + image["size"].get<uint64_t>());
        m_bases.push_back(base);
        m_furthestEnds.push_back(furthest);
    }
}

const nlohmann::json *FLTSymbolResolver::loadedBinaryImageForPC(uint64_t address) const
{
    // Images [0, count) start at or below the address; the first of them
    // whose range holds it is the first whose furthest end lies past it.
    const auto count = std::upper_bound(m_bases.begin(), m_bases.end(), address) - m_bases.begin();
    const auto ends = m_furthestEnds.begin();
    // With those images, address 300 has two candidates and the first end past it is at index 0.
    // Address 550 finds none among 500, 500 and gives null. Ends are exclusive.
    const auto holder = std::upper_bound(ends, ends + count, End {address});
    return holder == ends + count ? nullptr : &m_binaryImages[static_cast<size_t>(holder - ends)];
}

bool FLTSymbolResolver::fillInImageDetails(FLTBinaryImageDetails *details,
                                           const std::string &uuid) const
{
    return !uuid.empty() && FLTBinaryImageFindImageForUUID(uuid.c_str(), details);
}

const FLTSymbolResolver::MappedFile *FLTSymbolResolver::mapped(const std::string &path)
{
    auto found = m_files.find(path);
    if (found != m_files.end())
        return found->second.get();
    auto file = std::make_unique<MappedFile>();
    file->ok = !path.empty() && FLTElfFileInitWithPath(&file->file, path.c_str());
    if (file->ok) {
        file->buildID = FLTElfFileBuildID(file->bytes(), file->size());
        file->lowestLoadAddress = FLTElfLowestLoadAddress(file->bytes(), file->size()).value_or(0);
        file->fullSymbolTable = FLTElfHasFullSymbolTable(file->bytes(), file->size());
    }
    // Failures are cached as well, so a missing file is not tried again for each frame.
    return m_files.emplace(path, std::move(file)).first->second.get();
}

bool FLTSymbolResolver::lookUpInFile(const std::string &path, const std::string &uuid,
                                     uint64_t imageOffset, bool exact, bool dynamicOnly,
                                     std::string *name, uint64_t *offset)
{
    const MappedFile *file = mapped(path);
    // The build ID must match, which rejects a file replaced on disk since the recording; a file
    // without one never matches.
    if (!file->ok || file->buildID != uuid || (!dynamicOnly && !file->fullSymbolTable))
        return false;
    // Symbols use the file's own virtual addresses: offset 0x1234 in a file whose lowest load
    // address is 0x400000 is looked up at 0x401234.
    uint64_t address = imageOffset + file->lowestLoadAddress;
    auto symbol = FLTElfFindSymbol(file->bytes(), file->size(), address, dynamicOnly);
    if (symbol && !exact && address == symbol->start) {
        // A return address right after a call that ends its function.
        address -= 2;
        symbol = FLTElfFindSymbol(file->bytes(), file->size(), address, dynamicOnly);
    }
    if (!symbol)
        return false;
    *name = symbol->name;
    *offset = address - symbol->start;
    return true;
}

bool FLTSymbolResolver::updateStackFrame(FLTStackFrame &frame)
{
    if (frame.address == 0)
        return false;
    const nlohmann::json *image = loadedBinaryImageForPC(frame.address);
    if (!image)
        return false;
    // A missing or non-string uuid becomes empty, which fillInImageDetails rejects.
    const std::string uuid = image->value("uuid", nlohmann::json()).is_string()
        ? (*image)["uuid"].get<std::string>()
        : std::string();
    FLTBinaryImageDetails details;
    if (!fillInImageDetails(&details, uuid))
        return false;
    const uint64_t imageOffset = frame.address - (*image)["base"].get<uint64_t>();
    const std::string path = details.path.empty() ? "/proc/self/exe" : details.path;
    std::string name;
    uint64_t offset = 0;
    // Full symbol tables come first, in the image and then in its separate debug file, because
    // dynamic symbols leave out local functions and could name a wrong neighbour. The loader is
    // given the offset on details.base, since the recorded base may differ from it.
    const bool found = lookUpInFile(path, uuid, imageOffset, frame.exact, false, &name, &offset)
        || lookUpInFile(debugFilePath(uuid), uuid, imageOffset, frame.exact, false, &name, &offset)
        || lookUpInFile(path, uuid, imageOffset, frame.exact, true, &name, &offset)
        || lookUpWithLoader(details.base + imageOffset, frame.exact, &name, &offset);
    if (!found)
        return false;
    // Written only after a hit, so a failed lookup leaves the frame as it was.
    frame.symbol = name;
    frame.rawSymbol = name;
    frame.offset = offset;
    const nlohmann::json &recordedPath = image->value("path", nlohmann::json());
    frame.library = recordedPath.is_string() ? FLTLastPathComponent(recordedPath.get<std::string>())
                                             : FLTLastPathComponent(path);
    return true;
}

// Gives null, not a bare frame, when the address cannot be resolved.
std::shared_ptr<FLTStackFrame> FLTSymbolResolver::frameForAddress(uint64_t address)
{
    auto frame = FLTStackFrame::stackFrameWithAddress(address);
    return updateStackFrame(*frame) ? frame : nullptr;
}
