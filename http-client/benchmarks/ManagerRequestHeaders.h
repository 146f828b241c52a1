#pragma once

// The header lines that the managers put on every request of their own
// accord (the request serializer's defaults: "Accept-Language" and
// "User-Agent"), for the libcurl sides and the floors of the benchmarks to
// send as well, so that every side sends the same request. libcurl's own
// "Accept: */*", which the managers do not send, is left out the same way.

#include <Kestrane/NLHTTPRequestSerializer.h>

#include <curl/curl.h>

#include <string>

inline curl_slist *appendManagerDefaultHeaders(curl_slist *list)
{
    for (const auto &[name, value] : NLHTTPRequestSerializer::serializer()->HTTPRequestHeaders()) {
        if (const std::string *text = value.stringIf())
            list = curl_slist_append(list, (name + ": " + *text).c_str());
    }
    return curl_slist_append(list, "Accept:");
}
