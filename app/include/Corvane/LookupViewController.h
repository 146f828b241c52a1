/*
 * Specialises ServiceViewController by overriding its activity type, screen name, load step and
 * remote run, and adds no state of its own.
 */
#pragma once

#include <Corvane/ServiceViewController.h>

// The nslookup tab: the system's nslookup, else the remote nslookup.
class LookupViewController : public ServiceViewController
{
public:
    explicit LookupViewController(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    // The static methodTable() cannot be overridden, so this virtual call finds the table of the
    // object's actual class through a base reference.
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::optional<std::string> userActivityType() const override;
    std::optional<std::string> screenName() const override;
    void viewDidLoad() override;
    void executeRemoteServiceWithDomain(const std::string &domain) override;
};
