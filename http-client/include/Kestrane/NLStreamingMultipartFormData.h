#pragma once

#include <Kestrane/KestraneExport.h>
#include <Kestrane/NLMultipartBodyStream.h>
#include <Kestrane/NLMultipartFormData.h>

#include <pf/URLRequest.h>

// Collects the parts of one multipart request and puts them into the
// request as its body stream. Lives for one request build, on one thread.
class KESTRANE_EXPORT NLStreamingMultipartFormData : public NLMultipartFormData
{
public:
    NLStreamingMultipartFormData(const pf::URLRequest &request, unsigned long stringEncoding);

    const pf::URLRequest &request() const { return m_request; }
    unsigned long stringEncoding() const { return m_stringEncoding; }
    // "Boundary+" and 16 upper-case hexadecimal digits, random per form.
    const std::string &boundary() const { return m_boundary; }
    const std::shared_ptr<NLMultipartBodyStream> &bodyStream() const { return m_bodyStream; }

    bool appendPartWithFileURL(const pf::URL &fileURL, const std::string &name,
                               pf::OptError *error) override;
    bool appendPartWithFileURL(const pf::URL &fileURL, const std::string &name,
                               const std::string &fileName, const std::string &mimeType,
                               pf::OptError *error) override;
    void appendPartWithInputStream(std::shared_ptr<pf::InputStream> inputStream,
                                   const std::string &name, const std::string &fileName,
                                   std::uint64_t length, const std::string &mimeType) override;
    void appendPartWithFileData(const pf::Data &data, const std::string &name,
                                const std::string &fileName, const std::string &mimeType) override;
    void appendPartWithFormData(const pf::Data &data, const std::string &name) override;
    void appendPartWithHeaders(const pf::Dictionary &headers, const pf::Data &body) override;
    void throttleBandwidthWithPacketSize(unsigned long numberOfBytes, double delay) override;

    // The request unchanged when no part was appended; otherwise with the
    // body stream, "multipart/form-data; boundary=..." and Content-Length.
    pf::URLRequest requestByFinalizingMultipartFormData();

    // A name as it goes between the quotes of a disposition header.
    static std::string escapedDispositionName(const std::string &name);

private:
    void appendPart(pf::Dictionary headers, NLHTTPBodyPart::Body body, std::uint64_t length);

    pf::URLRequest m_request;
    unsigned long m_stringEncoding;
    std::string m_boundary;
    std::shared_ptr<NLMultipartBodyStream> m_bodyStream;
};
