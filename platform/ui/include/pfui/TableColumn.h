#pragma once

#include <pfui/Object.h>
#include <pfui/PlatformUIExport.h>
#include <pfui/TextFieldCell.h>

#include <memory>
#include <optional>
#include <string>

namespace pfui {

class ArrayController;
class TableView;

// One column of a table: identifier, width with its limits, how it takes
// part in resizing, and the text-field cell that draws its rows.
class PFUI_EXPORT TableColumn : public Object
{
public:
    enum ResizingMask : unsigned { NoResizing = 0, AutoresizingMask = 1, UserResizingMask = 2 };

    explicit TableColumn(std::string identifier = {});

    const std::string &identifier() const { return m_identifier; }
    void setIdentifier(const std::string &identifier) { m_identifier = identifier; }
    double width() const { return m_width; }
    // Clamped to the minimum and maximum width.
    void setWidth(double width);
    double minWidth() const { return m_minWidth; }
    void setMinWidth(double width);
    double maxWidth() const { return m_maxWidth; }
    void setMaxWidth(double width);
    unsigned resizingMask() const { return m_resizingMask; }
    void setResizingMask(unsigned mask) { m_resizingMask = mask; }
    // The cell that draws every row of the column: a plain text cell, not
    // editable, one line, truncated at the tail.
    std::shared_ptr<TextFieldCell> dataCell() const { return m_dataCell; }
    void setDataCell(const std::shared_ptr<TextFieldCell> &cell) { m_dataCell = cell; }
    std::shared_ptr<TableView> tableView() const { return m_tableView.lock(); }

    // Value binding to an array controller's arranged objects: each row
    // shows the key of its object, drawn in the colour under the text
    // colour key when one is bound (a pfui::Color value). The table takes
    // the controller as its data source while it has none of its own.
    void bindValue(const std::shared_ptr<ArrayController> &controller, const std::string &key);
    void bindTextColor(const std::string &key);
    const std::string &valueBindingKey() const { return m_valueKey; }
    const std::string &textColorBindingKey() const { return m_textColorKey; }
    std::shared_ptr<ArrayController> boundController() const { return m_controller.lock(); }

private:
    friend class TableView;
    std::string m_identifier;
    double m_width = 100.0;
    double m_minWidth = 10.0;
    double m_maxWidth = 1.7976931348623157e308;
    unsigned m_resizingMask = AutoresizingMask | UserResizingMask;
    std::shared_ptr<TextFieldCell> m_dataCell;
    std::weak_ptr<TableView> m_tableView;
    std::weak_ptr<ArrayController> m_controller;
    std::string m_valueKey;
    std::string m_textColorKey;
    std::optional<Color> m_defaultTextColor;
};

} // namespace pfui
