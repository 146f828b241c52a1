/*
 * Supplies what the whois screen adds to ServiceViewController: its names, the local whois service
 * set once the view has loaded, and the remote lookup, which goes through the shared
 * RemoteServices.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/WhoisViewController.h>

#include <Kestrane/RemoteServices.h>

WhoisViewController::WhoisViewController(const pfui::Coder &coder) : ServiceViewController(coder)
{ }

pfui::MethodTable &WhoisViewController::methodTable()
{
    static auto *table
        = new pfui::MethodTable("WhoisViewController", &ServiceViewController::methodTable());
    return *table;
}

std::optional<std::string> WhoisViewController::userActivityType() const
{
    return WhoisActivityType;
}

std::optional<std::string> WhoisViewController::screenName() const
{
    return "Whois Tab";
}

void WhoisViewController::viewDidLoad()
{
    ServiceViewController::viewDidLoad();
    // The base class loads first, so its loading cannot replace this service.
    setService(KRLocalService::whoisService());
}

void WhoisViewController::executeRemoteServiceWithDomain(const std::string &domain)
{
    RemoteServices::sharedInstance()->performWhois(domain, weakResponseHandler());
}
