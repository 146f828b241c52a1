#pragma once

#include <Kestrane/NLURLResponseSerialization.h>

#include <pf/Value.h>

#include <optional>
#include <string>

namespace ServiceReply {

// The decoded JSON reply as an object; nullptr for an empty reply or one of
// another shape.
inline const pf::Dictionary *object(const NLResponseObject &reply)
{
    const auto *value = std::any_cast<pf::Value>(&reply);
    return value ? value->dictionaryIf() : nullptr;
}

// The text under a key of an object reply; nullopt when the reply is no
// object, lacks the key or holds something other than text there.
inline std::optional<std::string> text(const NLResponseObject &reply, const char *key)
{
    const pf::Dictionary *dictionary = object(reply);
    const pf::Value *value = dictionary ? dictionary->find(key) : nullptr;
    if (!value || !value->isString())
        return std::nullopt;
    return *value->stringIf();
}

} // namespace ServiceReply
