/*
 * Checks how the JSON and property list request serializers turn parameters into a request. The
 * tests build a bare request, serialize it and look at the URL, body and Content-Type that come
 * out, then at the error when a value or format cannot be written. The last two tests cover the
 * serializers' own settings: what each way of construction leaves in them, and that archives and
 * copies keep them.
 */
#include <Kestrane/NLJSONRequestSerializer.h>
#include <Kestrane/NLPropertyListRequestSerializer.h>

#include <pf/Json.h>
#include <pf/KeyedArchiver.h>
#include <pf/PropertyList.h>
#include <pf/SerializationErrors.h>
#include <pf/StringEncoding.h>

#include <gtest/gtest.h>

namespace {

// The marker keeps a request without a body apart from one whose body is empty, which would give
// an empty string.
std::string body(const pf::URLRequest &request)
{
    return request.httpBody() ? pf::stringFromData(*request.httpBody()) : "<none>";
}

pf::URLRequest requestFor(const std::string &method, const std::string &url)
{
    pf::URLRequest request(pf::URL::fromString(url));
    request.setHTTPMethod(method);
    return request;
}

TEST(DocumentRequestSerializerTest, JsonBodiesForBodyMethodsAndQueriesForTheOthers)
{
    const pf::Value parameters = pf::Dictionary {{"a", 1}};
    struct Case
    {
        const char *trace;
        std::string method;
        std::optional<pf::Value> parameters;
        // When given, this is set on the request before serialization, to show that the serializer
        // fills in a Content-Type only where there is none.
        std::optional<std::string> ownContentType;
        std::string url;
        std::string body;
        // An absent value means that the header must be missing altogether, as for the GET cases
        // and the POST without parameters.
        pf::str::OptString contentType;
    };
    const std::vector<Case> cases = {
        {"GET goes into the query", "GET", parameters, {}, "http://h/p?a=1", "<none>", {}},
        {"lower-case get as well", "get", parameters, {}, "http://h/p?a=1", "<none>", {}},
        {"POST carries compact JSON",
         "POST",
         parameters,
         {},
         "http://h/p",
         R"({"a":1})",
         "application/json"},
        {"an own type is kept", "PUT", parameters, "text/x-mine", "http://h/p", R"({"a":1})",
         "text/x-mine"},
        {"no parameters, no body", "POST", std::nullopt, {}, "http://h/p", "<none>", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        // Each case starts from the same URL without a query, so any query in the result was added
        // by the serializer.
        pf::URLRequest request = requestFor(c.method, "http://h/p");
        if (c.ownContentType)
            request.setValue(*c.ownContentType, "Content-Type");
        pf::OptError error;
        const std::optional<pf::URLRequest> serialized
            = NLJSONRequestSerializer::serializer()->requestBySerializingRequest(
                request, c.parameters, &error);
        ASSERT_TRUE(serialized);
        EXPECT_FALSE(error);
        EXPECT_EQ(serialized->url()->absoluteString(), c.url);
        EXPECT_EQ(body(*serialized), c.body);
        EXPECT_EQ(serialized->valueForHTTPHeaderField("Content-Type"), c.contentType);
        // The serializer's default headers must be there in every case, even when there is nothing
        // to put into a body.
        EXPECT_TRUE(serialized->valueForHTTPHeaderField("User-Agent"));
    }
}

TEST(DocumentRequestSerializerTest, PropertyListBodiesReadBackInTheirFormat)
{
    const pf::Value parameters = pf::Dictionary {{"name", "x"}, {"n", 2}};
    // Pairs the serializer's own format constant with the value that the property list reader
    // reports for the same format.
    for (const auto &[format, expected] :
         {std::pair {NLPropertyListRequestSerializer::kXMLFormat, pf::plist::Format::Xml},
          std::pair {NLPropertyListRequestSerializer::kBinaryFormat, pf::plist::Format::Binary}}) {
        SCOPED_TRACE(format);
        const auto serializer = NLPropertyListRequestSerializer::serializerWithFormat(format, 0);
        const std::optional<pf::URLRequest> serialized = serializer->requestBySerializingRequest(
            requestFor("POST", "http://h/p"), parameters, nullptr);
        ASSERT_TRUE(serialized && serialized->httpBody());
        EXPECT_EQ(serialized->valueForHTTPHeaderField("Content-Type"), "application/x-plist");
        // The reader reports the format it found through this variable. Comparing the parameters
        // alone would not do, since a body written in the wrong format would still decode to equal
        // values.
        pf::plist::Format read;
        EXPECT_EQ(pf::plist::parse(*serialized->httpBody(), nullptr, &read), parameters);
        EXPECT_EQ(read, expected);
    }
}

TEST(DocumentRequestSerializerTest, WriterFailuresReturnTheRequestWithoutBody)
{
    struct Case
    {
        const char *trace;
        // Held as the base class so that JSON and property list serializers run through the same
        // checks.
        std::shared_ptr<NLHTTPRequestSerializer> serializer;
        pf::Value parameters;
    };
    const std::vector<Case> cases = {
        {"JSON has no form for data", NLJSONRequestSerializer::serializer(),
         pf::Dictionary {{"blob", pf::Data {1, 2}}}},
        {"a property list has none for null", NLPropertyListRequestSerializer::serializer(),
         pf::Dictionary {{"nothing", pf::Value()}}},
        {"format 0 of plain init cannot be written",
         std::make_shared<NLPropertyListRequestSerializer>(), pf::Dictionary {{"a", 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        pf::OptError error;
        const std::optional<pf::URLRequest> serialized = c.serializer->requestBySerializingRequest(
            requestFor("POST", "http://h/p"), c.parameters, &error);
        // A failed write still returns a request, so a caller has to look at the error and not
        // only at the result.
        ASSERT_TRUE(serialized);
        EXPECT_FALSE(serialized->httpBody());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), pf::kCocoaErrorDomain);
        // All three cases expect this one code, so JSON write failures are reported with the
        // property list code too.
        EXPECT_EQ(error->code(), pf::kPropertyListWriteInvalidError);
    }
}

TEST(DocumentRequestSerializerTest, ConstructorsSetTheOwnPropertiesAndPlainInitLeavesZero)
{
    EXPECT_EQ(NLJSONRequestSerializer::serializer()->writingOptions(), 0u);
    EXPECT_EQ(NLJSONRequestSerializer::serializerWithWritingOptions(3)->writingOptions(), 3u);
    // The factory picks format 100, while plain construction leaves 0, a format that cannot be
    // written, as the failure test above shows.
    EXPECT_EQ(NLPropertyListRequestSerializer::serializer()->format(), 100u);
    EXPECT_EQ(NLPropertyListRequestSerializer::serializer()->writeOptions(), 0u);
    EXPECT_EQ(NLPropertyListRequestSerializer().format(), 0u);

    const auto pretty
        = NLJSONRequestSerializer::serializerWithWritingOptions(pf::json::PrettyPrinted);
    const std::optional<pf::URLRequest> serialized = pretty->requestBySerializingRequest(
        requestFor("POST", "http://h/p"), pf::Dictionary {{"a", 1}}, nullptr);
    ASSERT_TRUE(serialized);
    // The compact form {"a":1} has no line break, so finding one proves that the option reached
    // the JSON writer.
    EXPECT_NE(body(*serialized).find('\n'), std::string::npos);
}

TEST(DocumentRequestSerializerTest, ArchivesAndCopiesTheOwnProperties)
{
    // The default is 0, so a value of 2 reveals an option lost on the way. The added header does
    // the same for the state kept by the base class.
    const auto json = NLJSONRequestSerializer::serializerWithWritingOptions(2);
    json->setValue("yes", "X-Archived");
    const std::optional<pf::Data> jsonArchive = pf::KeyedArchiver::archivedData(*json);
    ASSERT_TRUE(jsonArchive);
    // The set names the classes that may be decoded from the archive.
    const auto jsonDecoded = pf::KeyedUnarchiver::unarchivedObjectOfClass<NLJSONRequestSerializer>(
        *jsonArchive, {"NLJSONRequestSerializer"});
    ASSERT_TRUE(jsonDecoded);
    EXPECT_EQ(jsonDecoded->writingOptions(), 2u);
    EXPECT_EQ(jsonDecoded->valueForHTTPHeaderField("X-Archived"), "yes");
    // The copy comes back as a base class pointer; the cast fails if the copy has lost its
    // concrete type.
    const auto jsonCopy = std::dynamic_pointer_cast<NLJSONRequestSerializer>(json->copy());
    ASSERT_TRUE(jsonCopy);
    EXPECT_EQ(jsonCopy->writingOptions(), 2u);
    EXPECT_EQ(jsonCopy->valueForHTTPHeaderField("X-Archived"), "yes");

    // Both values differ from the defaults of 100 and 0 and from each other, so a lost field or
    // two swapped fields would be noticed.
    const auto plist = NLPropertyListRequestSerializer::serializerWithFormat(200, 7);
    const std::optional<pf::Data> plistArchive = pf::KeyedArchiver::archivedData(*plist);
    ASSERT_TRUE(plistArchive);
    const auto plistDecoded
        = pf::KeyedUnarchiver::unarchivedObjectOfClass<NLPropertyListRequestSerializer>(
            *plistArchive, {"NLPropertyListRequestSerializer"});
    ASSERT_TRUE(plistDecoded);
    EXPECT_EQ(plistDecoded->format(), 200u);
    EXPECT_EQ(plistDecoded->writeOptions(), 7u);
    const auto plistCopy
        = std::dynamic_pointer_cast<NLPropertyListRequestSerializer>(plist->copy());
    ASSERT_TRUE(plistCopy);
    EXPECT_EQ(plistCopy->format(), 200u);
    EXPECT_EQ(plistCopy->writeOptions(), 7u);
}

} // namespace
