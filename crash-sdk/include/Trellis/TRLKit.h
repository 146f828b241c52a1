#pragma once

#include <optional>
#include <string>

// The class-level operations of a kit: what the SDK start needs to know of
// it and how it is started. One object per kit class stands for the class
// itself (see TRLClass).
class TRLKit
{
public:
    virtual ~TRLKit() = default;

    virtual std::string bundleIdentifier() const = 0;
    virtual std::string kitDisplayVersion() const = 0;

    // Optional.
    virtual std::optional<std::string> kitBuildVersion() const { return std::nullopt; }
    // Starts the kit; must be safe to call more than once. A kit that has
    // no start leaves both as they are.
    virtual void initializeIfNeeded() { }
    virtual bool implementsInitializeIfNeeded() const { return false; }
};
