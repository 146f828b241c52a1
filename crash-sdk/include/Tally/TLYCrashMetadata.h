#pragma once

#include "Tally/TLYMetadataSerializable.h"

#include <cstddef>
#include <optional>
#include <string>

// The metadata record a previous run left behind, read back as stored; it
// heads the log of that run's crash event.
class TLYCrashMetadata : public TLYMetadataSerializable
{
public:
    explicit TLYCrashMetadata(std::optional<pf::Dictionary> rawMetadataDictionary)
        : m_rawMetadataDictionary(std::move(rawMetadataDictionary))
    { }

    std::string eventName() const override;
    // The stored record; the start time is ignored.
    std::optional<pf::Dictionary>
    dictionaryRepresentationWithStartTime(std::uint64_t startTime) const override;
    const std::optional<pf::Dictionary> &rawMetadataDictionary() const
    {
        return m_rawMetadataDictionary;
    }

    // A record holds a few short strings; anything longer is not one.
    static constexpr std::size_t kMaximumFileLength = 1024 * 1024;

    // The file's JSON object; nullopt when it cannot be read or parsed, or
    // is not a regular file of at most kMaximumFileLength bytes.
    static std::optional<pf::Dictionary> readSerializedDictionaryFromURL(const std::string &path);
    // Compact JSON, written atomically.
    static bool writeSerializedDictionary(const pf::Dictionary &dictionary,
                                          const std::string &path);

private:
    std::optional<pf::Dictionary> m_rawMetadataDictionary;
};
