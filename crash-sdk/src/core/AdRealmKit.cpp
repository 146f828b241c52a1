/*
 * Publishes a placeholder-sized kit to the runtime: one class object, and one shared object made
 * from that class, each created on first use and kept for the process.
 */
#include "Trellis/AdRealmKit.h"

#include "Trellis/TRLClass.h"
#include "Trellis/TRLObject.h"

const std::shared_ptr<TRLClass> &AdRealmKit::kitClass()
{
    static const std::shared_ptr<TRLClass> shared = [] {
        auto objectClass = std::make_shared<TRLClass>("AdRealmKit", std::make_shared<AdRealmKit>());
        // The lambda runs only when the message is sent. Calling sharedInstance while this static
        // is being built would re-enter kitClass.
        objectClass->methodTable().addMethod(pfui::MethodTable::Kind::Class, "sharedInstance",
                                             [](pfui::Object *, const pfui::MessageArguments &) {
                                                 return std::any(AdRealmKit::sharedInstance());
                                             });
        return objectClass;
    }();
    return shared;
}

std::shared_ptr<TRLObject> AdRealmKit::sharedInstance()
{
    static const std::shared_ptr<TRLObject> shared = pfui::make<TRLObject>(kitClass());
    return shared;
}

std::string AdRealmKit::bundleIdentifier() const
{
    return "com.adrealm.ios";
}

std::string AdRealmKit::kitDisplayVersion() const
{
    return "0.0.0";
}
