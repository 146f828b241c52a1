#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Cell.h>
#include <pfui/View.h>

#include <functional>
#include <memory>
#include <string>

namespace pfui {

// A view that the user operates: it keeps its settings in its cell and
// sends its action (a message name) to its target, or up the responder
// chain from itself when it has no target, or to a handler function.
class PFUI_EXPORT Control : public View
{
public:
    explicit Control(const QRectF &frame = QRectF());
    explicit Control(const Coder &coder);

    std::shared_ptr<Cell> cell() const { return m_cell; }
    void setCell(const std::shared_ptr<Cell> &cell);

    bool isEnabled() const;
    virtual void setEnabled(bool enabled);
    std::string stringValue() const;
    virtual void setStringValue(const std::string &value);
    double doubleValue() const;
    void setDoubleValue(double value);
    int intValue() const;
    Font font() const;
    void setFont(const Font &font);
    TextAlignment alignment() const;
    void setAlignment(TextAlignment alignment);
    LineBreakMode lineBreakMode() const;
    void setLineBreakMode(LineBreakMode mode);

    std::shared_ptr<Responder> target() const { return m_target.lock(); }
    void setTarget(const std::shared_ptr<Responder> &target) { m_target = target; }
    const std::string &action() const { return m_action; }
    void setAction(const std::string &action) { m_action = action; }
    void setActionHandler(std::function<void(Control &)> handler)
    {
        m_handler = std::move(handler);
    }
    // Sends the action now; false when nobody took it.
    bool sendAction();

    QSizeF intrinsicContentSize() const override;
    bool mouseDownCanMoveWindow() const override { return false; }

    // The cell changed a setting: bring the widget in line and redisplay.
    virtual void cellDidChange();

protected:
    Control(QWidget *widget, const QRectF &frame, std::shared_ptr<Cell> cell);
    Control(QWidget *widget, const Coder &coder, std::shared_ptr<Cell> cell);
    void finishInit() override;
    // Draws through the cell; controls whose widget draws itself never get here.
    void draw(const QRectF &dirtyRect) override;

private:
    std::shared_ptr<Cell> m_cell;
    std::weak_ptr<Responder> m_target;
    std::string m_action;
    std::function<void(Control &)> m_handler;
};

} // namespace pfui
