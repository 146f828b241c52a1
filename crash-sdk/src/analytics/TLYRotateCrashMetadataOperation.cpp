/*
 * Hands on the crash metadata that the previous run left in a file and puts the current run's in
 * its place, reading the old file before the new one is written over it.
 */
#include "Tally/TLYRotateCrashMetadataOperation.h"

#include "Tally/TLYSeams.h"

#include "pf/Files.h"

TLYRotateCrashMetadataOperation::TLYRotateCrashMetadataOperation(std::string crashMetadataURL,
                                                                 const TLYMetadata &currentMetadata)
    : m_crashMetadataURL(std::move(crashMetadataURL))
    , m_currentMetadataDictionary(
          currentMetadata
              .dictionaryRepresentationWithStartTime(static_cast<std::uint64_t>(TLYNow()))
              .value_or(pf::Dictionary {}))
{ }

void TLYRotateCrashMetadataOperation::main()
{
    std::optional<pf::Dictionary> previous;
    if (pf::files::exists(m_crashMetadataURL)) {
        previous = TLYCrashMetadata::readSerializedDictionaryFromURL(m_crashMetadataURL);
        (void)pf::files::removeItem(m_crashMetadataURL);
    }
    // An empty dictionary stands in when there was no file or nothing could be read, so
    // m_crashMetadata is set either way.
    m_crashMetadata = std::make_shared<TLYCrashMetadata>(previous.value_or(pf::Dictionary {}));
    (void)TLYCrashMetadata::writeSerializedDictionary(m_currentMetadataDictionary,
                                                      m_crashMetadataURL);
}
