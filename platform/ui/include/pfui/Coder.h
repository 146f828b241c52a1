#pragma once

#include "pfui/PlatformUIExport.h"

#include <pf/Value.h>

#include <QRectF>

#include <optional>
#include <string>

namespace pfui {

// Stands for an interface file that an object is decoded from. Classes
// that the platform makes only from interface files take a Coder in their
// constructor; the program that builds its screens in code passes one that
// carries the values the file would hold (for now the frame of a view).
class PFUI_EXPORT Coder
{
public:
    Coder() = default;
    explicit Coder(QRectF frame) : m_frame(frame) { }

    std::optional<QRectF> frame() const { return m_frame; }
    void setFrame(QRectF frame) { m_frame = frame; }

    // Further decoded values by key, for classes that read their own.
    const pf::Dictionary &values() const { return m_values; }
    void setValue(std::string key, pf::Value value)
    {
        m_values.set(std::move(key), std::move(value));
    }

private:
    std::optional<QRectF> m_frame;
    pf::Dictionary m_values;
};

} // namespace pfui
