#pragma once

#include <Kestrane/KRInterface.h>
#include <pfui/Image.h>

// The header images of both programs' interface boxes, loaded once per set:
// the globe of the Internet box and one image per interface kind. Images are
// shared by reference, so a property set through the set (the widget's
// template rendering) holds for every holder of that image.
class InterfaceIconSet
{
public:
    InterfaceIconSet();

    const pfui::Image &internet() const { return m_internet; }
    const pfui::Image &wifi() const { return m_wifi; }
    // The image of the interface's kind, by the shared headerIconName rule.
    const pfui::Image &imageForInterface(const KRInterface &interface) const;
    // Marks every image of the set as a template (drawn in the text colour).
    void setTemplate(bool isTemplate);

private:
    pfui::Image m_internet;
    pfui::Image m_wifi;
    pfui::Image m_bluetooth;
    pfui::Image m_thunderbolt;
    pfui::Image m_bridge;
    pfui::Image m_ethernet;
};
