// Builds the vendor table resource from the IEEE registry's CSV lists:
//   lan-scan-vendor-table OUTPUT.plist LIST.csv...
// Fails, naming the Debian package, when a list is missing.
#include "VendorCsv.h"

#include <pf/Log.h>
#include <pf/Strings.h>

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr const char *kLogCategory = "VendorTable";

// Returns false and leaves the text alone when the file cannot be opened. An empty file succeeds
// with empty text.
bool readWhole(const char *path, std::string &text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream buffer;
    buffer << file.rdbuf();
    text = buffer.str();
    return bool(file) || file.eof();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        pf::log::error(kLogCategory, "usage: %s OUTPUT.plist LIST.csv...", argv[0]);
        return 2;
    }
    // One table takes all the lists in argument order, and the first list to claim a prefix keeps
    // it, so the order of the arguments decides between rival names.
    vendortable::VendorTable table;
    for (int i = 2; i < argc; ++i) {
        std::string text;
        if (!readWhole(argv[i], text)) {
            pf::log::error(kLogCategory, "cannot read %s; install the Debian package ieee-data",
                           argv[i]);
            return 1;
        }
        const auto counts = table.addCsv(text);
        pf::log::info(kLogCategory, "%s: %zu added, %zu repeated, %zu malformed rows skipped",
                      argv[i], counts.added, counts.repeated, counts.malformed);
        // Such a list ends the run before anything is written, whereas malformed rows are only
        // counted and skipped.
        if (counts.unterminated > 0) {
            pf::log::error(kLogCategory,
                           "%s ends inside a quoted field, so the rows after its quote are lost",
                           argv[i]);
            return 1;
        }
    }
    // The dictionary takes ownership of each string node set in it, so the single plist_free below
    // releases them all.
    plist_t dictionary = plist_new_dict();
    for (const auto &[key, name] : table.entries())
        // A name that is not UTF-8 would be cut at its first bad byte.
        plist_dict_set_item(dictionary, key.c_str(),
                            plist_new_string(pf::str::sanitizeUtf8(name).c_str()));
    // plist_to_bin allocates this buffer apart from the tree, so the tree can go first; std::free
    // releases the buffer later.
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dictionary, &bytes, &length);
    plist_free(dictionary);
    if (!bytes) {
        pf::log::error(kLogCategory, "cannot encode the table");
        return 1;
    }
    const std::string output = argv[1];
    // Written beside the output, so the rename stays within one directory and replaces the old
    // table in one step. The inner block closes the stream before that.
    const std::string temporary = output + ".tmp";
    bool written = false;
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(bytes, length);
        written = bool(file);
    }
    std::free(bytes);
    if (!written || std::rename(temporary.c_str(), output.c_str()) != 0) {
        pf::log::error(kLogCategory, "cannot write %s", output.c_str());
        return 1;
    }
    return 0;
}
