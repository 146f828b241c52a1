#pragma once

#include "pfui/Object.h"

#include <any>
#include <memory>
#include <optional>
#include <string>

class TRLClass;

// An instance of a TRLClass: what a kit list may hold in place of a class,
// and what a legacy kit's "sharedInstance" gives. Its operations are the
// instance operations of its class's table.
class TRLObject : public pfui::Object
{
public:
    explicit TRLObject(std::shared_ptr<TRLClass> objectClass);

    const std::shared_ptr<TRLClass> &objectClass() const { return m_class; }
    bool respondsToSelector(const std::string &selector) const;
    // Sends the instance operation; nullopt when the class has none of that
    // name.
    std::optional<std::any> send(const std::string &selector);
    // The operation's result when it is a string.
    std::optional<std::string> sendForString(const std::string &selector);

private:
    std::shared_ptr<TRLClass> m_class;
};
