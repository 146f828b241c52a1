/*
 * Lets a cell view's text field and image view be set through messages looked up by name, in a
 * method table that falls back on the responder's.
 */
#include <pfui/ImageView.h>
#include <pfui/MethodTable.h>
#include <pfui/TableCellView.h>
#include <pfui/TextField.h>

namespace pfui {

TableCellView::TableCellView(const QRectF &frame) : View(frame)
{ }

TableCellView::TableCellView(const Coder &coder) : View(coder)
{ }

MethodTable &TableCellView::methodTable()
{
    // Built once, on first use, and not deleted, so references to it stay valid until the program
    // ends.
    static MethodTable *table = [] {
        auto *t = new MethodTable("NSTableCellView", &Responder::methodTable());
        addInstanceMethod<TableCellView>(
            *t, "setTextField:", [](TableCellView &cell, const MessageArguments &args) {
                // An object of another class casts to null; the setter then receives null and the
                // message reports false.
                auto field = std::dynamic_pointer_cast<TextField>(
                    messageArgument<std::shared_ptr<Object>>(args, 0));
                cell.setTextField(field);
                return field != nullptr;
            });
        addInstanceMethod<TableCellView>(
            *t, "setImageView:", [](TableCellView &cell, const MessageArguments &args) {
                auto view = std::dynamic_pointer_cast<ImageView>(
                    messageArgument<std::shared_ptr<Object>>(args, 0));
                cell.setImageView(view);
                return view != nullptr;
            });
        return t;
    }();
    return *table;
}

} // namespace pfui
