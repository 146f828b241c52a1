// Libraries that only some features need are loaded when the feature is
// first used, not when a program starts.
#include "LoadedLibrary.h"

#include <pf/MimeType.h>
#include <pf/URLError.h>
#include <pf/URLSession.h>
#include <pf/URLSessionConfiguration.h>
#include <pf/URLSessionDataTask.h>
#include <pf/URLSessionDelegate.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/TestHTTPServer.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <string>
#include <vector>

using namespace pf;

namespace {

bool mapped(const char *soname)
{
    void *handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

// The libraries the shared object holding `function` names as needed.
std::vector<std::string> neededBy(void *function)
{
    Dl_info info {};
    if (!::dladdr(function, &info))
        return {};
    void *handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return {};
    link_map *map = nullptr;
    std::vector<std::string> needed;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) {
        const char *strings = nullptr;
        for (const ElfW(Dyn) *entry = map->l_ld; entry->d_tag != DT_NULL; ++entry)
            if (entry->d_tag == DT_STRTAB)
                strings = reinterpret_cast<const char *>(entry->d_un.d_ptr);
        for (const ElfW(Dyn) *entry = map->l_ld; strings && entry->d_tag != DT_NULL; ++entry)
            if (entry->d_tag == DT_NEEDED)
                needed.emplace_back(strings + entry->d_un.d_val);
    }
    ::dlclose(handle);
    return needed;
}

class Completion : public URLSessionDelegate
{
public:
    std::atomic<int> completed {0};
    std::atomic<bool> failed {false};

    void taskDidComplete(URLSession &, URLSessionTask &, const OptError &error) override
    {
        failed = bool(error);
        ++completed;
    }
};

} // namespace

// One test, so that nothing else in the process has made a request before.
TEST(LibraryLoading, LibcurlIsLoadedByTheFirstRequestThatNeedsIt)
{
    ASSERT_FALSE(mapped("libcurl.so.4")) << "the program maps libcurl at start";

    pf::testing::TestHTTPServer server;
    server.route("/hello", pf::testing::TestHTTPRoute::text("hello"));
    auto delegate = std::make_shared<Completion>();
    auto session
        = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), delegate);
    // A name under ".invalid" fails before libcurl would be asked anything.
    auto invalid = session->dataTask(URLRequest(URL::fromString("http://settings.invalid/")));
    ASSERT_TRUE(invalid);
    invalid->resume();
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->completed > 0; }, 10));
    EXPECT_TRUE(delegate->failed);
    ASSERT_TRUE(invalid->error());
    EXPECT_EQ(invalid->error()->code(), URLErrorCannotFindHost);
    EXPECT_FALSE(mapped("libcurl.so.4")) << "a request for a .invalid name loaded libcurl";
    delegate->completed = 0;

    auto task = session->dataTask(URLRequest(URL::fromString(server.url("/hello"))));
    ASSERT_TRUE(task);
    EXPECT_FALSE(mapped("libcurl.so.4")) << "setting up a session loaded libcurl";

    task->resume();
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->completed > 0; }, 10));
    EXPECT_FALSE(delegate->failed);
    EXPECT_TRUE(mapped("libcurl.so.4"));
    session->invalidateAndCancel();
}

TEST(LibraryLoading, GioIsLoadedByTheFirstContentTypeQuestion)
{
    ASSERT_FALSE(mapped("libgio-2.0.so.0")) << "the program maps GIO at start";
    EXPECT_EQ(mimeTypeForFileName("notes.txt"), "text/plain");
    EXPECT_TRUE(mapped("libgio-2.0.so.0"));
    EXPECT_EQ(mimeTypeForFileName("archive.zip"), "application/zip");
}

// Programs that link the platform in take its links: none of the libraries
// it loads when first called may be among them. (This test program maps
// OpenSSL for its TLS test servers, so it cannot see the loading itself.)
TEST(LibraryLoading, ThePlatformLinksNoLibraryItLoadsWhenFirstCalled)
{
    const std::vector<std::string> needed
        = neededBy(reinterpret_cast<void *>(&pf::mimeTypeForFileName));
    ASSERT_FALSE(needed.empty()) << "the platform library's links were not found";
    for (const std::string &library : needed) {
        SCOPED_TRACE(library);
        for (const char *loadedLater : {"libcurl", "libssl", "libcrypto", "libgio", "libgobject"})
            EXPECT_NE(library.rfind(loadedLater, 0), 0u);
    }
}

TEST(LibraryLoading, AMissingLibraryIsReportedWithTheLoadersReason)
{
    const internal::LoadedLibrary missing("libcorvane-no-such-library.so.7", "LibraryLoading",
                                          "by this test");
    EXPECT_FALSE(missing.loaded());
    EXPECT_NE(missing.error().find("libcorvane-no-such-library.so.7"), std::string::npos)
        << missing.error();
    EXPECT_EQ(missing.symbol("anything"), nullptr);

    const internal::LoadedLibrary libc("libc.so.6", "LibraryLoading", "by this test");
    ASSERT_TRUE(libc.loaded());
    EXPECT_NE(libc.symbol("getpid"), nullptr);
    EXPECT_EQ(libc.symbol("corvane_no_such_function"), nullptr);
}
