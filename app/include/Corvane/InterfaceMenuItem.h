#pragma once

#include <Kestrane/KRInterface.h>

#include <pfui/MenuItem.h>

#include <memory>
#include <string>

// A menu item that carries one network interface (the LAN scanner's
// interface menu and its settings view).
class InterfaceMenuItem : public pfui::MenuItem
{
public:
    using pfui::MenuItem::MenuItem;

    std::shared_ptr<KRInterface> interface() const { return m_interface; }
    void setInterface(std::shared_ptr<KRInterface> interface)
    {
        m_interface = std::move(interface);
    }

    // "<display name> (<BSD name>)", "--" for a missing name.
    static std::string titleFor(const KRInterface &interface);

private:
    std::shared_ptr<KRInterface> m_interface;
};
