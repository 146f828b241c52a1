// Image tracking: the slot table that crash-time lookups use, and the
// "load"/"unload" lines of binary_images.clsrecord.

#include "FaultlineTestContext.h"

#include "Faultline/FLTBinaryImage.h"
#include "Faultline/FLTFile.h"
#include "Faultline/FLTRecordNames.h"

#include "pf/Files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <thread>

namespace {

// The build-id note of an ELF file on disk, as lower-case hex.
std::string buildIdOfFile(const std::string &path)
{
    const std::string bytes = readWholeFile(path);
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return {};
    const auto *header = reinterpret_cast<const Elf64_Ehdr *>(bytes.data());
    for (int i = 0; i < header->e_phnum; ++i) {
        const auto *segment = reinterpret_cast<const Elf64_Phdr *>(bytes.data() + header->e_phoff
                                                                   + i * header->e_phentsize);
        if (segment->p_type != PT_NOTE)
            continue;
        size_t at = segment->p_offset;
        const size_t end = at + segment->p_filesz;
        while (at + sizeof(Elf64_Nhdr) <= end) {
            const auto *note = reinterpret_cast<const Elf64_Nhdr *>(bytes.data() + at);
            const size_t name = at + sizeof(Elf64_Nhdr);
            const size_t desc = name + ((note->n_namesz + 3) & ~3u);
            if (note->n_type == NT_GNU_BUILD_ID
                && bytes.compare(name, 4, std::string("GNU\0", 4)) == 0) {
                std::string hex;
                for (size_t k = 0; k < note->n_descsz; ++k) {
                    char two[3];
                    snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(bytes[desc + k]));
                    hex += two;
                }
                return hex;
            }
            at = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    return {};
}

std::vector<nlohmann::json> imageLines(const FaultlineTestContext &report)
{
    FLTBinaryImageWaitForRecords();
    auto lines = FLTFileReadSections(report.path(FLTBinaryImagesFile).c_str(), false);
    return lines ? *lines : std::vector<nlohmann::json> {};
}

int slotsWithBase(const FaultlineTestContext &report, uint64_t base, int *live)
{
    int count = 0;
    *live = 0;
    for (const FLTBinaryImageSlot &slot : report.context()->writable->images) {
        if (slot.base != base)
            continue;
        ++count;
        *live += slot.size != 0;
    }
    return count;
}

TEST(BinaryImages, ImagesAtStartAreRecordedAndFound)
{
    FaultlineTestContext report(true);
    const auto lines = imageLines(report);
    ASSERT_FALSE(lines.empty());
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    EXPECT_EQ(lines[0]["load"]["path"], self);
    EXPECT_EQ(lines[0]["load"]["uuid"], buildIdOfFile(self));

    // A function of this program and one of libc are found, and the slot
    // agrees with the loader's own lock-free lookup.
    for (uint64_t address :
         {reinterpret_cast<uint64_t>(&imageLines), reinterpret_cast<uint64_t>(&printf)}) {
        FLTBinaryImageSlot slot;
        ASSERT_TRUE(FLTBinaryImageSafeFindImageForAddress(address, &slot));
        dl_find_object found;
        ASSERT_EQ(_dl_find_object(reinterpret_cast<void *>(address), &found), 0);
        EXPECT_EQ(slot.base, reinterpret_cast<uint64_t>(found.dlfo_map_start));
        EXPECT_EQ(slot.ehFrameHeader, reinterpret_cast<uint64_t>(found.dlfo_eh_frame));
        EXPECT_FALSE(FLTBinaryImageHasCompactUnwindInfo(&slot));
        uint64_t start = 0, end = 0;
        EXPECT_TRUE(FLTBinaryImageSafeFindImageForUnwind(address, &slot, &start, &end));
    }
    FLTBinaryImageSlot slot;
    EXPECT_FALSE(FLTBinaryImageSafeFindImageForAddress(0, &slot));
    EXPECT_FALSE(FLTBinaryImageSafeFindImageForAddress(reinterpret_cast<uint64_t>(&slot), &slot));
}

TEST(BinaryImages, MainExecutableLine)
{
    FaultlineTestContext report;
    const std::string path = report.path(FLTMetadataFile);
    FLTFile file;
    ASSERT_TRUE(FLTFileInitWithPath(&file, path.c_str(), false));
    EXPECT_TRUE(FLTBinaryImageRecordMainExecutable(&file));
    FLTFileClose(&file);
    const auto lines = FLTFileReadSections(path.c_str(), false);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    const nlohmann::json &executable = (*lines)[0]["executable"];
    EXPECT_EQ(executable["architecture"], "x86_64");
    EXPECT_EQ(executable["uuid"].get<std::string>().size(), 40u);
    EXPECT_GT(executable["base"].get<uint64_t>(), 4096u);
    EXPECT_GT(executable["size"].get<uint64_t>(), 0u);
    EXPECT_EQ(executable["encrypted"], false);
    EXPECT_EQ(executable["minimum_sdk_version"], "0.0.0");
    EXPECT_EQ(executable["built_sdk_version"], "0.0.0");
}

// A library in a directory whose name holds a quote, a backslash and a line
// feed: opened, closed, opened again and closed, each change found by a
// rescan, written as a line that reads back to the same path.
TEST(BinaryImages, LoadUnloadReloadOfALibrary)
{
    FaultlineTestContext report(true);
    const std::string directory = report.path("odd \"name\\ with\nline");
    ASSERT_FALSE(pf::files::createDirectory(directory));
    const std::string library = directory + "/libcrashkit_test_plugin.so";
    ASSERT_FALSE(pf::files::copyItem(CRASHKIT_TEST_PLUGIN, library));
    const std::string buildId = buildIdOfFile(library);
    ASSERT_EQ(buildId.size(), 40u);

    uint64_t bases[2] = {};
    for (int round = 0; round < 2; ++round) {
        void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        const auto function = reinterpret_cast<uint64_t>(dlsym(handle, "crashkit_plugin_value"));
        FLTBinaryImageRescan();
        FLTBinaryImageSlot slot;
        ASSERT_TRUE(FLTBinaryImageSafeFindImageForAddress(function, &slot)) << round;
        dl_find_object found;
        ASSERT_EQ(_dl_find_object(reinterpret_cast<void *>(function), &found), 0);
        EXPECT_EQ(slot.base, reinterpret_cast<uint64_t>(found.dlfo_map_start));
        EXPECT_EQ(slot.ehFrameHeader, reinterpret_cast<uint64_t>(found.dlfo_eh_frame));
        bases[round] = slot.base;
        FLTBinaryImageDetails details;
        ASSERT_TRUE(FLTBinaryImageFindImageForUUID(buildId.c_str(), &details));
        EXPECT_EQ(details.path, library);
        EXPECT_EQ(details.base, slot.base);

        ASSERT_EQ(dlclose(handle), 0);
        FLTBinaryImageRescan();
        EXPECT_FALSE(FLTBinaryImageSafeFindImageForAddress(function, &slot)) << round;
        EXPECT_FALSE(FLTBinaryImageFindImageForUUID(buildId.c_str(), &details));
    }
    // Every claim keeps its slot; the second unload cleared the slot of the
    // second load, so none at that base is live.
    int live = 0;
    if (bases[0] == bases[1]) {
        EXPECT_EQ(slotsWithBase(report, bases[0], &live), 2);
        EXPECT_EQ(live, 0);
    }

    std::vector<std::pair<std::string, nlohmann::json>> events;
    for (const nlohmann::json &line : imageLines(report)) {
        for (const auto &item : line.items()) {
            if (item.value()["path"] == library)
                events.emplace_back(item.key(), item.value());
        }
    }
    ASSERT_EQ(events.size(), 4u);
    const char *kinds[] = {"load", "unload", "load", "unload"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].first, kinds[i]) << i;
        EXPECT_EQ(events[i].second["uuid"], buildId) << i;
        EXPECT_EQ(events[i].second["base"], bases[i / 2]) << i;
        EXPECT_GT(events[i].second["size"].get<uint64_t>(), 0u) << i;
    }
}

TEST(BinaryImages, UnloadOnlyClearsTheLiveSlot)
{
    FaultlineTestContext report;
    FLTBinaryImageDetails details;
    details.path = "/fake/libfake.so";
    details.base = 0x7f0000000000;
    details.size = 0x1000;
    FLTBinaryImageSlot slot;
    FLTBinaryImageStoreNode(true, details);
    FLTBinaryImageStoreNode(false, details);
    FLTBinaryImageStoreNode(true, details);
    EXPECT_TRUE(FLTBinaryImageSafeFindImageForAddress(details.base + 8, &slot));
    FLTBinaryImageStoreNode(false, details);
    EXPECT_FALSE(FLTBinaryImageSafeFindImageForAddress(details.base + 8, &slot));
    FLTBinaryImageWaitForRecords();
    const auto lines = FLTFileReadSections(report.path(FLTBinaryImagesFile).c_str(), false);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 4u);
    // No build-id: "uuid" is null.
    EXPECT_TRUE((*lines)[0]["load"]["uuid"].is_null());
    EXPECT_TRUE((*lines)[1]["unload"]["uuid"].is_null());
}

// Two stores of one image at once (as a rescan under way and a crash record
// adding the image may make), round after round: one live slot each time,
// since an unload clears only one.
TEST(BinaryImages, StoresOfOneImageAtOnceLeaveOneLiveSlot)
{
    FaultlineTestContext report;
    FLTBinaryImageDetails details;
    details.path = "/fake/libraced.so";
    details.base = 0x7f2000000000;
    details.size = 0x1000;
    // Each round takes at most two of the table's slots.
    constexpr int kRounds = 200;
    constexpr auto kStartBound = std::chrono::seconds(10);
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> ready {0};
        auto store = [&]() {
            ready.fetch_add(1);
            const auto deadline = std::chrono::steady_clock::now() + kStartBound;
            while (ready.load() < 2 && std::chrono::steady_clock::now() < deadline) { }
            FLTBinaryImageStoreNode(true, details);
        };
        std::thread first(store);
        std::thread second(store);
        first.join();
        second.join();
        int live = 0;
        slotsWithBase(report, details.base, &live);
        ASSERT_EQ(live, 1) << "round " << round;
        FLTBinaryImageStoreNode(false, details);
    }
    FLTBinaryImageSlot slot;
    EXPECT_FALSE(FLTBinaryImageSafeFindImageForAddress(details.base, &slot));
    // The lines go out before the context does.
    FLTBinaryImageWaitForRecords();
}

// The budget of crash-time images belongs to a context: one that spent all
// of it leaves the next one a whole budget.
TEST(BinaryImages, EachContextHasACrashTimeBudgetOfItsOwn)
{
    // More libraries than any budget; each copy loads as an object of its own.
    constexpr int kMaximumCopies = 64;
    auto loadFreshCopy = [](const FaultlineTestContext &report, int index, uint64_t *function) {
        const std::string copy = report.path("libcopy" + std::to_string(index) + ".so");
        EXPECT_FALSE(pf::files::copyItem(CRASHKIT_TEST_PLUGIN, copy));
        void *handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        *function = handle ? reinterpret_cast<uint64_t>(dlsym(handle, "crashkit_plugin_value")) : 0;
        return handle;
    };
    std::vector<void *> handles;
    {
        FaultlineTestContext report(true);
        FLTBinaryImageStopTracking();
        int added = 0;
        for (int index = 0; index < kMaximumCopies; ++index) {
            uint64_t function = 0;
            handles.push_back(loadFreshCopy(report, index, &function));
            ASSERT_NE(function, 0u);
            if (!FLTBinaryImageSafeAddImageForAddress(function))
                break;
            ++added;
        }
        EXPECT_GT(added, 0);
        EXPECT_LT(added, kMaximumCopies);
    }
    {
        FaultlineTestContext report(true);
        FLTBinaryImageStopTracking();
        uint64_t function = 0;
        handles.push_back(loadFreshCopy(report, kMaximumCopies, &function));
        ASSERT_NE(function, 0u);
        EXPECT_TRUE(FLTBinaryImageSafeAddImageForAddress(function));
        FLTBinaryImageSlot slot;
        EXPECT_TRUE(FLTBinaryImageSafeFindImageForAddress(function, &slot));
    }
    for (void *handle : handles)
        EXPECT_EQ(dlclose(handle), 0);
}

} // namespace

// Once a crash is claimed, rescans stop: the recorder reads the table as it
// stands, and the process's last moments get no new work (nor heap calls).
TEST(BinaryImages, NoRescanAfterACrash)
{
    FaultlineTestContext report(true);
    FLTContextMarkHasCrashed();
    void *handle = dlopen(CRASHKIT_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto function = reinterpret_cast<uint64_t>(dlsym(handle, "crashkit_plugin_value"));
    FLTBinaryImageRescan();
    FLTBinaryImageSlot slot;
    EXPECT_FALSE(FLTBinaryImageSafeFindImageForAddress(function, &slot));
    ASSERT_EQ(dlclose(handle), 0);
}
