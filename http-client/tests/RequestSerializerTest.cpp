/*
 * Checks how NLHTTPRequestSerializer turns a method, a URL and parameters into a pf::URLRequest,
 * and which headers, properties and errors come with it. The fixture fills the shared bundle
 * dictionary before a test makes its serializer, since the default User-Agent is drawn from it,
 * and empties it afterwards. Tests that build requests set up a serializer, call requestWithMethod
 * or requestBySerializingRequest, and read the result back as text. Settings made on a serializer
 * carry into the requests it builds later, so the order of calls within a test matters. The last
 * test covers what survives archiving and copying.
 */
#include <Kestrane/NLHTTPRequestSerializer.h>
#include <Kestrane/SystemInfo.h>

#include <pf/KeyedArchiver.h>
#include <pf/StringEncoding.h>
#include <pf/testing/ScopedEnvironment.h>

#include <gtest/gtest.h>

namespace {

std::string body(const pf::URLRequest &request)
{
    return request.httpBody() ? pf::stringFromData(*request.httpBody()) : "<none>";
}

std::string urlText(const pf::URLRequest &request)
{
    return request.url() ? request.url()->absoluteString() : "<none>";
}

class RequestSerializerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These two entries give the "Corvane/2.1" at the start of the default User-Agent.
        SystemInfo::setMainBundleInfoDictionary(pf::Dictionary {
            {"CFBundleExecutable", "Corvane"}, {"CFBundleShortVersionString", "2.1"}});
    }
    // The dictionary is static state, so it is emptied to keep one test's names out of the next.
    void TearDown() override { SystemInfo::setMainBundleInfoDictionary({}); }
};

TEST_F(RequestSerializerTest, PutsParametersIntoTheQueryOrTheBody)
{
    struct Case
    {
        const char *trace;
        std::string method;
        std::string url;
        std::optional<pf::Value> parameters;
        std::string expectedURL;
        std::string expectedBody;
    };
    // The value holds both separators of a query. Unescaped, "q=a&b=c" would read as two pairs;
    // escaped it is the single pair "q=a%26b%3Dc".
    const pf::Value q = pf::Dictionary {{"q", "a&b=c"}};
    const Case cases[] = {
        {"GET without query", "GET", "http://h/p", q, "http://h/p?q=a%26b%3Dc", "<none>"},
        {"GET with query", "GET", "http://h/p?x=1", q, "http://h/p?x=1&q=a%26b%3Dc", "<none>"},
        {"query goes before the fragment", "GET", "http://h/p#top", q, "http://h/p?q=a%26b%3Dc#top",
         "<none>"},
        {"and after an existing query", "GET", "http://h/p?x=1#top", q,
         "http://h/p?x=1&q=a%26b%3Dc#top", "<none>"},
        {"empty parameters leave a bare ?", "GET", "http://h/p", pf::Value(pf::Dictionary {}),
         "http://h/p?", "<none>"},
        {"null parameters leave the URL", "GET", "http://h/p", std::nullopt, "http://h/p",
         "<none>"},
        {"lower-case head counts as HEAD", "head", "http://h/", q, "http://h/?q=a%26b%3Dc",
         "<none>"},
        {"DELETE", "DELETE", "http://h/", q, "http://h/?q=a%26b%3Dc", "<none>"},
        {"POST form body", "POST", "http://h/p", q, "http://h/p", "q=a%26b%3Dc"},
        {"POST with null parameters", "POST", "http://h/p", std::nullopt, "http://h/p", ""},
        {"PUT", "PUT", "http://h/p?x=1", q, "http://h/p?x=1", "q=a%26b%3Dc"},
    };
    // One serializer serves all the cases, so a request that changed its state would upset the
    // cases after it.
    const auto serializer = NLHTTPRequestSerializer::serializer();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        pf::OptError error;
        const auto request = serializer->requestWithMethod(c.method, c.url, c.parameters, &error);
        ASSERT_TRUE(request);
        EXPECT_FALSE(error);
        // The method is passed on as spelled: "head" is treated as HEAD when the parameters are
        // placed, yet stays lower-case in the request.
        EXPECT_EQ(request->httpMethod(), c.method);
        EXPECT_EQ(urlText(*request), c.expectedURL);
        EXPECT_EQ(body(*request), c.expectedBody);
        // An empty body counts as a body here, so the POST with null parameters still expects the
        // form Content-Type. The cases without a body expect no such header.
        const bool hasBody = c.expectedBody != "<none>";
        EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"),
                  hasBody ? pf::str::OptString("application/x-www-form-urlencoded") : std::nullopt);
    }
}

TEST_F(RequestSerializerTest, SetsDefaultHeadersTheRequestLacks)
{
    // The language settings must be in place before the serializer is made, because its
    // Accept-Language is read straight afterwards. "de_DE:en" becomes two entries, with the
    // underscore turned into a hyphen.
    pf::testing::ScopedEnvironment language("LANGUAGE", "de_DE:en");
    pf::testing::ScopedEnvironment lang("LANG", "de_DE.UTF-8");
    pf::testing::ScopedEnvironment all("LC_ALL", nullptr);
    pf::testing::ScopedEnvironment messages("LC_MESSAGES", nullptr);
    const auto serializer = NLHTTPRequestSerializer::serializer();
    EXPECT_EQ(serializer->valueForHTTPHeaderField("Accept-Language"), "de-DE;q=1, en;q=0.9");
    const std::string userAgent = *serializer->valueForHTTPHeaderField("User-Agent");
    // The system version depends on the machine, so the text is checked up to it and then at the
    // closing bracket.
    EXPECT_TRUE(userAgent.starts_with("Corvane/2.1 (Mac OS X ")) << userAgent;
    EXPECT_TRUE(userAgent.ends_with(")")) << userAgent;

    pf::URLRequest own(pf::URL::fromString("http://h/"));
    own.setHTTPMethod("POST");
    // The names are set in lower case and read back in mixed case below, so the serializer has to
    // match header names without regard to case to see that the request already has them.
    own.setValue("text/plain", "content-type");
    own.setValue("Mine/1", "user-agent");
    const auto request = serializer->requestBySerializingRequest(
        own, pf::Value(pf::Dictionary {{"k", "v"}}), nullptr);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "text/plain");
    EXPECT_EQ(request->valueForHTTPHeaderField("User-Agent"), "Mine/1");
    EXPECT_EQ(request->valueForHTTPHeaderField("Accept-Language"), "de-DE;q=1, en;q=0.9");
    // The caller's "text/plain" changes the header alone; the parameters are still written in form
    // style.
    EXPECT_EQ(body(*request), "k=v");

    serializer->setValue("1", "X-Extra");
    // A null value removes the header, even one of the defaults, from requests built after this.
    serializer->setValue(std::nullopt, "Accept-Language");
    const auto plain = serializer->requestWithMethod("GET", "http://h/", std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->valueForHTTPHeaderField("X-Extra"), "1");
    EXPECT_FALSE(plain->valueForHTTPHeaderField("Accept-Language"));
}

TEST_F(RequestSerializerTest, ListsAtMostSixLanguagesWithFallingWeights)
{
    EXPECT_EQ(NLHTTPRequestSerializer::acceptLanguageForLanguages({}), "");
    EXPECT_EQ(NLHTTPRequestSerializer::acceptLanguageForLanguages({"en"}), "en;q=1");
    // The weight starts at 1 and drops by 0.1 per language. The sixth gets 0.5 and ends the list,
    // so "g" is left out.
    EXPECT_EQ(
        NLHTTPRequestSerializer::acceptLanguageForLanguages({"a", "b", "c", "d", "e", "f", "g"}),
        "a;q=1, b;q=0.9, c;q=0.8, d;q=0.7, e;q=0.6, f;q=0.5");
}

TEST_F(RequestSerializerTest, SpellsTheUserAgentInAscii)
{
    EXPECT_EQ(NLHTTPRequestSerializer::userAgentFor("Corvane", "1.0", "12"),
              "Corvane/1.0 (Mac OS X 12)");
    // Cyrillic and Japanese names are transliterated; a snowman has no
    // Latin form and goes.
    EXPECT_EQ(NLHTTPRequestSerializer::userAgentFor("\xD0\x9F\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0",
                                                    "1.0", "12"),
              "Pocta/1.0 (Mac OS X 12)");
    EXPECT_EQ(NLHTTPRequestSerializer::userAgentFor("\xE3\x81\x82\xE2\x98\x83", "2", "12"),
              "a/2 (Mac OS X 12)");

    // This replaces the fixture's dictionary. With no executable name and no short version, the
    // identifier and CFBundleVersion are used instead, and the name is transliterated as above.
    SystemInfo::setMainBundleInfoDictionary(pf::Dictionary {
        {"CFBundleIdentifier", "net.example.\xD0\x9C\xD0\xB8\xD1\x80"}, {"CFBundleVersion", "7"}});
    EXPECT_TRUE(NLHTTPRequestSerializer::serializer()
                    ->valueForHTTPHeaderField("User-Agent")
                    ->starts_with("net.example.Mir/7 (Mac OS X "));
}

TEST_F(RequestSerializerTest, AppliesOnlyTheObservedPropertiesThatWereSet)
{
    const auto serializer = NLHTTPRequestSerializer::serializer();
    EXPECT_TRUE(serializer->mutableObservedChangedKeyPaths().empty());
    auto request = serializer->requestWithMethod("GET", "http://h/", std::nullopt);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->timeoutInterval(), pf::URLRequest::kDefaultTimeoutInterval);
    EXPECT_TRUE(request->HTTPShouldHandleCookies());

    // Setting the value the serializer already holds still counts.
    serializer->setHTTPShouldUsePipelining(false);
    serializer->setTimeoutInterval(7.5);
    serializer->setCachePolicy(pf::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    // pf::URLRequest defaults apply to whatever is not named in this set. Pipelining is in it
    // although it was set to false.
    EXPECT_EQ(
        serializer->mutableObservedChangedKeyPaths(),
        (std::set<std::string> {"HTTPShouldUsePipelining", "cachePolicy", "timeoutInterval"}));
    request = serializer->requestWithMethod("GET", "http://h/", std::nullopt);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->timeoutInterval(), 7.5);
    EXPECT_EQ(request->cachePolicy(), pf::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    // Cookie handling was never set on the serializer, so the request keeps its own default.
    EXPECT_TRUE(request->HTTPShouldHandleCookies());
    EXPECT_EQ(NLHTTPRequestSerializerObservedKeyPaths().size(), 6u);
}

TEST_F(RequestSerializerTest, SetsAuthorizationHeaders)
{
    const auto serializer = NLHTTPRequestSerializer::serializer();
    serializer->setAuthorizationHeaderFieldWithUsername("Aladdin", "open sesame");
    // The credentials are joined by a colon and then Base64-encoded. An empty password keeps the
    // colon, so "a" and "" encode as "a:", which is "YTo=".
    EXPECT_EQ(serializer->valueForHTTPHeaderField("Authorization"),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    serializer->setAuthorizationHeaderFieldWithUsername("a", "");
    EXPECT_EQ(serializer->valueForHTTPHeaderField("Authorization"), "Basic YTo=");
    // Both kinds of authorization share one header, so the token replaces the Basic value.
    serializer->setAuthorizationHeaderFieldWithToken("t0k");
    EXPECT_EQ(serializer->valueForHTTPHeaderField("Authorization"), "Token token=\"t0k\"");
    serializer->clearAuthorizationHeader();
    EXPECT_FALSE(serializer->valueForHTTPHeaderField("Authorization"));
}

TEST_F(RequestSerializerTest, UsesACustomQueryBlockAndPassesItsErrorOn)
{
    const auto serializer = NLHTTPRequestSerializer::serializer();
    serializer->setQueryStringSerializationWithBlock([](const pf::URLRequest &,
                                                        const pf::Value &parameters,
                                                        pf::OptError *error) -> pf::str::OptString {
        // pf::Value() is a value that holds null, not missing parameters, so it reaches the block.
        // Returning no string with the error set makes the whole request fail.
        if (parameters.isNull()) {
            *error = pf::Error("Custom", 7);
            return std::nullopt;
        }
        return "custom=" + parameters.toString();
    });
    auto request = serializer->requestWithMethod("GET", "http://h/", pf::Value("x"));
    ASSERT_TRUE(request);
    EXPECT_EQ(urlText(*request), "http://h/?custom=x");

    pf::OptError error;
    EXPECT_FALSE(serializer->requestWithMethod("GET", "http://h/", pf::Value(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "Custom");

    // Text that makes no URL is refused rather than losing the URL.
    serializer->setQueryStringSerializationWithBlock(
        [](const pf::URLRequest &, const pf::Value &, pf::OptError *) -> pf::str::OptString {
            return "a b";
        });
    // Cleared so that the checks below see the error of this call and not the block's earlier one.
    error.reset();
    EXPECT_FALSE(serializer->requestWithMethod("GET", "http://h/", pf::Value("x"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NLURLRequestSerializationErrorDomain);
    // This error comes from the serializer itself, as the block returned text without setting one.
    EXPECT_EQ(error->code(), -1000);

    // Back to the default style.
    serializer->setQueryStringSerializationWithStyle(NLHTTPRequestQueryStringDefaultStyle);
    request
        = serializer->requestWithMethod("GET", "http://h/", pf::Value(pf::Dictionary {{"a", 1}}));
    ASSERT_TRUE(request);
    EXPECT_EQ(urlText(*request), "http://h/?a=1");
}

TEST_F(RequestSerializerTest, ArchivesAndCopiesHeadersAndStyle)
{
    const auto serializer = NLHTTPRequestSerializer::serializer();
    serializer->setValue("yes", "X-Archived");
    // The timeout and the encoding are set to show that neither is archived or copied, unlike the
    // headers.
    serializer->setTimeoutInterval(3);
    serializer->setStringEncoding(pf::ISOLatin1StringEncoding);

    const std::optional<pf::Data> archive = pf::KeyedArchiver::archivedData(*serializer);
    ASSERT_TRUE(archive);
    const auto decoded = pf::KeyedUnarchiver::unarchivedObjectOfClass<NLHTTPRequestSerializer>(
        *archive, {"NLHTTPRequestSerializer"});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->HTTPRequestHeaders(), serializer->HTTPRequestHeaders());
    EXPECT_EQ(decoded->queryStringSerializationStyle(), NLHTTPRequestQueryStringDefaultStyle);
    // The timeout counted as a changed property before archiving, but a decoded serializer starts
    // with none, so it leaves request properties at their defaults.
    EXPECT_TRUE(decoded->mutableObservedChangedKeyPaths().empty());
    EXPECT_EQ(decoded->stringEncoding(), pf::UTF8StringEncoding);

    // copy() does not return this class's own pointer type, hence the cast and the check before
    // use.
    const auto copy = std::dynamic_pointer_cast<NLHTTPRequestSerializer>(serializer->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->valueForHTTPHeaderField("X-Archived"), "yes");
    EXPECT_TRUE(copy->mutableObservedChangedKeyPaths().empty());
    EXPECT_EQ(copy->timeoutInterval(), 0);
    EXPECT_EQ(copy->stringEncoding(), pf::UTF8StringEncoding);
}

} // namespace
