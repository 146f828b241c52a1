#pragma once

#include "Tally/TLYCrashMetadata.h"
#include "Tally/TLYMetadata.h"

#include "pf/Operation.h"

#include <memory>
#include <string>

// Swaps the crash metadata file: reads (and removes) the previous run's
// record, then stores this run's, stamped with the time of creation. A
// missing or unreadable file gives an empty previous record, so a crash of
// that run is still reported. Run once per start, before any event.
class TLYRotateCrashMetadataOperation : public pf::Operation
{
public:
    TLYRotateCrashMetadataOperation(std::string crashMetadataURL,
                                    const TLYMetadata &currentMetadata);

    // Set by main().
    const std::shared_ptr<TLYCrashMetadata> &crashMetadata() const { return m_crashMetadata; }
    const pf::Dictionary &currentMetadataDictionary() const { return m_currentMetadataDictionary; }
    void main() override;

private:
    std::string m_crashMetadataURL;
    pf::Dictionary m_currentMetadataDictionary;
    std::shared_ptr<TLYCrashMetadata> m_crashMetadata;
};
