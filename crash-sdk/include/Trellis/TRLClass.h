#pragma once

#include "pfui/MethodTable.h"

#include <memory>
#include <string>

class TRLKit;
class TRLObject;

// A class that the SDK can be handed or can find by name: a kit (it
// conforms to TRLKit and `kit()` gives its class-level operations), a
// legacy kit (its table has the class operation "sharedInstance", and
// "start", "bundleIdentifier" and "version" for its instances), or any
// other class whose presence alone matters.
//
// Operations named in the table are registered before the class is handed
// out; after that it is only read, from any thread.
class TRLClass
{
public:
    explicit TRLClass(std::string name, std::shared_ptr<TRLKit> kit = nullptr);
    TRLClass(const TRLClass &) = delete;
    TRLClass &operator=(const TRLClass &) = delete;

    const std::string &name() const { return m_name; }
    bool conformsToTRLKit() const { return m_kit != nullptr; }
    // Null when the class is no kit.
    TRLKit *kit() const { return m_kit.get(); }

    pfui::MethodTable &methodTable() { return m_methods; }
    const pfui::MethodTable &methodTable() const { return m_methods; }
    bool respondsToSelector(const std::string &selector) const;
    bool instancesRespondToSelector(const std::string &selector) const;

    // The class operation "sharedInstance"; null when the class has none or
    // it gives no object.
    std::shared_ptr<TRLObject> sharedInstance() const;

private:
    std::string m_name;
    std::shared_ptr<TRLKit> m_kit;
    pfui::MethodTable m_methods;
};
