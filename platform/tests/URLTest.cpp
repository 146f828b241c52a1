#include <pf/URL.h>

#include <gtest/gtest.h>

using namespace pf;

namespace {

std::string resolve(const char *base, const char *reference)
{
    const std::optional<URL> b = URL::fromString(base);
    EXPECT_TRUE(b) << base;
    const std::optional<URL> r = URL::fromString(reference, *b);
    EXPECT_TRUE(r) << reference;
    return r ? r->absoluteString() : "<invalid>";
}

} // namespace

TEST(URL, SplitsAFullURLIntoItsComponents)
{
    const std::optional<URL> url
        = URL::fromString("https://user:p%40ss@Example.COM:8443/a/b%20c;p?q=1&r=%2F#frag/x?");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->password(), "p%40ss");
    EXPECT_EQ(url->host(), "Example.COM");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a/b%20c;p");
    EXPECT_EQ(url->query(), "q=1&r=%2F");
    EXPECT_EQ(url->fragment(), "frag/x?");
    EXPECT_FALSE(url->isRelative());
    // Recomposition gives back the text exactly.
    EXPECT_EQ(url->absoluteString(),
              "https://user:p%40ss@Example.COM:8443/a/b%20c;p?q=1&r=%2F#frag/x?");
}

TEST(URL, HostIsOnlyTakenFromAnAuthority)
{
    struct Case
    {
        const char *text;
        std::optional<std::string> host;
        std::optional<std::string> scheme;
        const char *path;
    };
    const Case cases[] = {
        {"http://example.com/path", "example.com", "http", "/path"},
        {"http://example.com", "example.com", "http", ""},
        // A bare name is a relative path, not a host.
        {"example.com", std::nullopt, std::nullopt, "example.com"},
        {"example.com/index.html", std::nullopt, std::nullopt, "example.com/index.html"},
        // A name before a colon is a scheme.
        {"example.com:8080", std::nullopt, "example.com", "8080"},
        {"mailto:someone@example.com", std::nullopt, "mailto", "someone@example.com"},
        {"//cdn.example.net/x", "cdn.example.net", std::nullopt, "/x"},
        {"http://[2001:db8::1]:80/", "2001:db8::1", "http", "/"},
        {"http://[fe80::1%25eth0]/", "fe80::1%25eth0", "http", "/"},
        {"http://[v1.fe:x]/", "v1.fe:x", "http", "/"},
        {"http://10.0.0.1:/", "10.0.0.1", "http", "/"},
        {"file:///tmp/a", std::nullopt, "file", "/tmp/a"},
        {"", std::nullopt, std::nullopt, ""},
    };
    for (const Case &c : cases) {
        const std::optional<URL> url = URL::fromString(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
        EXPECT_EQ(url->absoluteString(), c.text);
    }
    EXPECT_EQ(URL::fromString("http://10.0.0.1:/")->port(), std::nullopt);
    EXPECT_EQ(URL::fromString("http://h:0080")->port(), 80);
    EXPECT_EQ(URL::fromString("http://h")->port(), std::nullopt);
    EXPECT_EQ(URL::fromString("http://h?")->query(), "");
    EXPECT_EQ(URL::fromString("http://h")->query(), std::nullopt);
}

TEST(URL, RejectsTextsThatAreNotURLs)
{
    const char *invalid[] = {
        "http://exa mple.com/", // space
        "example.com ", // trailing space
        "http://example.com/\t", // control character
        "http://example.com/a\nb",
        "http://example.com/caf\xc3\xa9", // non-ASCII
        "http://example.com/%zz", // malformed escape
        "http://example.com/%4", // truncated escape
        "http://example.com/a%",
        "http://example.com/<x>", // characters that must be escaped
        "http://example.com/a\"b",
        "http://example.com/{x}",
        "http://example.com/a#b#c", // a second "#"
        "http://exa^mple.com/",
        "http://example.com:80x/",
        "http://example.com:99999/",
        "http://a@b@c/",
        "http://[::1/",
        "http://[not-an-address]/",
        "http://[::1]x/",
        "1http://example.com/", // a scheme starts with a letter
        ":nothing",
        "a b:c",
    };
    for (const char *text : invalid)
        EXPECT_FALSE(URL::fromString(text)) << text;
    // An embedded NUL is a control character too.
    EXPECT_FALSE(URL::fromString(std::string_view("http://h/\0", 10)));
}

TEST(URL, ResolvesReferencesAsRFC3986Describes)
{
    // The examples of RFC 3986, section 5.4.
    const char *base = "http://a/b/c/d;p?q";
    const std::pair<const char *, const char *> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto &[reference, expected] : cases)
        EXPECT_EQ(resolve(base, reference), expected) << reference;

    // A base with an authority and no path gets a "/" before a relative path.
    EXPECT_EQ(resolve("http://api.example.com", "v1/items?x=1"),
              "http://api.example.com/v1/items?x=1");
    EXPECT_EQ(resolve("http://h/dir/", "sub/file"), "http://h/dir/sub/file");
    EXPECT_EQ(resolve("https://u:p@h:81/x", "y"), "https://u:p@h:81/y");
    const std::optional<URL> resolved
        = URL::fromString("../img.png", *URL::fromString("http://h/a/b/"));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->host(), "h");
    EXPECT_EQ(resolved->path(), "/a/img.png");
    EXPECT_FALSE(URL::fromString("a b", *URL::fromString("http://h/")));
}

// Removing dot segments must not leave a text that reads differently: a
// path starting "//" without an authority, or a first segment with a colon
// without a scheme. Each result reads back with the same components.
TEST(URL, ResolvedPathsKeepTheirMeaningWhenReadAgain)
{
    const struct
    {
        const char *base;
        const char *reference;
        const char *expected;
    } cases[] = {
        {"s:", "/../..//x", "s:/.//x"},    {"s:/a/b", "..//x", "s:/.//x"},
        {"s:", "s:/..//x", "s:/.//x"},     {"a", "./c:d", "./c:d"},
        {"s://h/a", "/..//x", "s://h//x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
        const std::optional<URL> resolved = URL::fromString(c.reference, *URL::fromString(c.base));
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->absoluteString(), c.expected);
        const std::optional<URL> reread = URL::fromString(resolved->absoluteString());
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->host(), resolved->host());
        EXPECT_EQ(reread->scheme(), resolved->scheme());
        EXPECT_EQ(reread->path(), resolved->path());
    }
}

TEST(URL, PercentEncodingRoundTrips)
{
    const std::string text = "a b/c?d=é&e%f+g";
    const std::string query = URL::percentEncode(text, URL::kQueryAllowedCharacters);
    EXPECT_EQ(query, "a%20b/c?d=%C3%A9&e%25f+g");
    EXPECT_EQ(URL::percentEncode(text, URL::kUnreservedCharacters),
              "a%20b%2Fc%3Fd%3D%C3%A9%26e%25f%2Bg");
    EXPECT_EQ(URL::percentDecode(query), text);
    EXPECT_EQ(URL::percentEncode(std::string_view("\0\x7f", 2), URL::kUnreservedCharacters),
              "%00%7F");
    // Every encoded text is a valid URL component.
    EXPECT_TRUE(
        URL::fromString("http://h/" + URL::percentEncode(text, URL::kPathAllowedCharacters)));

    EXPECT_EQ(URL::percentDecode("%41%62c%2b"), "Abc+");
    EXPECT_EQ(URL::percentDecode(""), "");
    EXPECT_FALSE(URL::percentDecode("%"));
    EXPECT_FALSE(URL::percentDecode("abc%4"));
    EXPECT_FALSE(URL::percentDecode("%G0"));
    // Escapes that decode to invalid UTF-8 give no text.
    EXPECT_FALSE(URL::percentDecode("%FF"));
    EXPECT_FALSE(URL::percentDecode("%C3"));
    EXPECT_EQ(URL::percentDecode("a%00b"), std::string("a\0b", 3));
}
