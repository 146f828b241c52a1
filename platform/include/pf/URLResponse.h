#pragma once

#include "pf/PlatformExport.h"
#include "pf/Strings.h"
#include "pf/URL.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pf {

// The metadata of a loaded resource. Shared as std::shared_ptr<const
// URLResponse>; HTTP loads give the subclass HTTPURLResponse.
class PF_EXPORT URLResponse
{
public:
    static constexpr std::int64_t kUnknownLength = -1;

    URLResponse(std::optional<URL> url, str::OptString mimeType, std::int64_t expectedContentLength,
                str::OptString textEncodingName);
    virtual ~URLResponse();

    const std::optional<URL> &url() const { return m_url; }
    // Lower-case "type/subtype" without parameters, or nullopt.
    const str::OptString &MIMEType() const { return m_mimeType; }
    // kUnknownLength when the length is not known.
    std::int64_t expectedContentLength() const { return m_expectedContentLength; }
    // The charset named by the resource, lower-cased, or nullopt.
    const str::OptString &textEncodingName() const { return m_textEncodingName; }
    // The last path component of the URL, or "index.html" style fallback.
    std::string suggestedFilename() const;

    virtual std::string description() const;

protected:
    void setMIMEType(str::OptString type) { m_mimeType = std::move(type); }
    void setTextEncodingName(str::OptString name) { m_textEncodingName = std::move(name); }
    void setExpectedContentLength(std::int64_t length) { m_expectedContentLength = length; }

private:
    std::optional<URL> m_url;
    str::OptString m_mimeType;
    std::int64_t m_expectedContentLength;
    str::OptString m_textEncodingName;
};

} // namespace pf
