#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/View.h>

#include <any>
#include <memory>

namespace pfui {

class ImageView;
class MethodTable;
class TextField;

// The usual view of one cell of a view-based table: an optional text field
// and image view (outlets "textField" and "imageView") and the object the
// cell shows. Subclasses add their own outlets.
class PFUI_EXPORT TableCellView : public View
{
public:
    explicit TableCellView(const QRectF &frame = QRectF());
    explicit TableCellView(const Coder &coder);

    static MethodTable &methodTable();
    MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<TextField> textField() const { return m_textField.lock(); }
    void setTextField(const std::shared_ptr<TextField> &field) { m_textField = field; }
    std::shared_ptr<ImageView> imageView() const { return m_imageView.lock(); }
    void setImageView(const std::shared_ptr<ImageView> &view) { m_imageView = view; }
    const std::any &objectValue() const { return m_objectValue; }
    void setObjectValue(std::any value) { m_objectValue = std::move(value); }

private:
    std::weak_ptr<TextField> m_textField;
    std::weak_ptr<ImageView> m_imageView;
    std::any m_objectValue;
};

} // namespace pfui
