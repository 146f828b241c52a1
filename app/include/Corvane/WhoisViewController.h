/*
 * Declares the lookup screen that overrides ServiceViewController's hooks, including the remote
 * request made for a domain.
 */
#pragma once

#include <Corvane/ServiceViewController.h>

// The whois tab: the system's whois, else the remote whois.
class WhoisViewController : public ServiceViewController
{
public:
    explicit WhoisViewController(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    // Virtual, so a call through a base reference still reaches this class's own table.
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::optional<std::string> userActivityType() const override;
    std::optional<std::string> screenName() const override;
    void viewDidLoad() override;
    void executeRemoteServiceWithDomain(const std::string &domain) override;
};
