#pragma once

#include "Kestrane/NLHTTPResponseSerializer.h"

// The content types that both XML serializers accept.
inline NLHTTPResponseSerializer::ContentTypes NLXMLContentTypes()
{
    return {"application/xml", "text/xml"};
}
