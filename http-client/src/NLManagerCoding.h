#pragma once

#include "Kestrane/NLHTTPRequestSerializer.h"
#include "Kestrane/NLHTTPResponseSerializer.h"
#include "Kestrane/NLSecurityPolicy.h"

#include <pf/Coder.h>

#include <memory>

// Restores the serializers and the security policy that both HTTP managers
// archive under the same keys; a missing or foreign object keeps the
// manager's default.
template<typename Manager>
void NLDecodeSerializersAndPolicy(const pf::Coder &coder, Manager &manager)
{
    if (auto request = std::dynamic_pointer_cast<NLHTTPRequestSerializer>(
            coder.decodeObject("requestSerializer", {"NLHTTPRequestSerializer"})))
        manager.setRequestSerializer(request);
    if (auto response = std::dynamic_pointer_cast<NLHTTPResponseSerializer>(coder.decodeObject(
            "responseSerializer", NLHTTPResponseSerializer::responseSerializerClassNames())))
        manager.setResponseSerializer(response);
    if (auto policy = std::dynamic_pointer_cast<NLSecurityPolicy>(
            coder.decodeObject("securityPolicy", {"NLSecurityPolicy"})))
        manager.setSecurityPolicy(policy);
}
