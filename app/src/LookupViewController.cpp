/*
 * Connects the shared service screen to nslookup: loading the view selects that service, and each
 * domain passed in goes to RemoteServices together with a handler for the response.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/LookupViewController.h>

#include <Kestrane/RemoteServices.h>

LookupViewController::LookupViewController(const pfui::Coder &coder) : ServiceViewController(coder)
{ }

pfui::MethodTable &LookupViewController::methodTable()
{
    static auto *table
        = new pfui::MethodTable("LookupViewController", &ServiceViewController::methodTable());
    return *table;
}

std::optional<std::string> LookupViewController::userActivityType() const
{
    return NSLookupActivityType;
}

std::optional<std::string> LookupViewController::screenName() const
{
    return "NSLookup Tab";
}

void LookupViewController::viewDidLoad()
{
    // The base class does its own loading before the service is set.
    ServiceViewController::viewDidLoad();
    setService(KRLocalService::nslookupService());
}

void LookupViewController::executeRemoteServiceWithDomain(const std::string &domain)
{
    RemoteServices::sharedInstance()->performNslookup(domain, weakResponseHandler());
}
