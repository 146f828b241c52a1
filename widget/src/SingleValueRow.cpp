/*
 * Shows one key and value pair as a table line, loaded from an interface file whose labels arrive
 * through the method table. The value label grows to the left when its text needs the room, and is
 * fitted again after a resize. A press colours the value until the release restores it.
 */
#include <Tidewatch/SingleValueRow.h>
#include <Tidewatch/TidewatchClasses.h>

#include <pfui/InterfaceFile.h>
#include <pfui/MouseEvent.h>
#include <pfui/ObjectArgument.h>

#include <algorithm>
#include <typeinfo>

SingleValueRow::SingleValueRow(const QRectF &frame) : RowBgView(frame)
{ }

SingleValueRow::SingleValueRow(const pfui::Coder &coder) : RowBgView(coder)
{ }

pfui::MethodTable &SingleValueRow::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("SingleValueRow", &pfui::Responder::methodTable());
        using Args = pfui::MessageArguments;
        pfui::addInstanceMethod<SingleValueRow>(
            *t, "setKeyLabel:", [](SingleValueRow &self, const Args &args) {
                auto label = pfui::objectArgument<pfui::TextField>(args);
                self.setKeyLabel(label);
                return label != nullptr;
            });
        pfui::addInstanceMethod<SingleValueRow>(
            *t, "setValueLabel:", [](SingleValueRow &self, const Args &args) {
                auto label = pfui::objectArgument<pfui::TextField>(args);
                self.setValueLabel(label);
                return label != nullptr;
            });
        return t;
    }();
    return *table;
}

std::shared_ptr<SingleValueRow> SingleValueRow::fromInterfaceFile(pf::OptError &error)
{
    // The file refers to classes by name, so they are registered before it is opened.
    registerTidewatchInterfaceClasses();
    auto file = pfui::InterfaceFile::open(InterfaceFileName, error);
    return file ? file->instantiateAs<SingleValueRow>(file->initialObjectName(), error) : nullptr;
}

void SingleValueRow::fitValueLabel()
{
    auto key = keyLabel();
    auto value = valueLabel();
    if (!key || !value)
        return;
    // The file's column starts where the key label ends; the right edge
    // follows the row's width.
    QRectF frame = value->frame();
    // The new left edge comes from the key label and the right edge, not from the old left edge,
    // so repeated calls agree. With the key's frame ending at 60, its text at 30 and the right
    // edge at 200, a value 50 wide starts at 60, one 160 wide at 40, and one 190 wide at 30, where
    // it no longer fits.
    const double keyTextEnd = key->frame().left() + key->intrinsicContentSize().width();
    const double wanted = frame.right() - value->intrinsicContentSize().width();
    frame.setLeft(std::min(key->frame().right(), std::max(keyTextEnd, wanted)));
    if (value->frame() != frame)
        value->setFrame(frame);
}

// The table gives a line its width after filling it.
void SingleValueRow::resizeSubviewsWithOldSize(QSizeF oldSize)
{
    // The base class resizes the labels first; the fit then reads the new right edge.
    RowBgView::resizeSubviewsWithOldSize(oldSize);
    fitValueLabel();
}

void SingleValueRow::mouseDown(const pfui::MouseEvent &event)
{
    if (auto value = valueLabel()) {
        m_colorBeforePress = value->textColor();
        value->setTextColor(m_highlightTextColor);
    }
    RowBgView::mouseDown(event);
}

void SingleValueRow::mouseUp(const pfui::MouseEvent &event)
{
    RowBgView::mouseUp(event);
    auto value = valueLabel();
    if (value && m_colorBeforePress)
        value->setTextColor(*m_colorBeforePress);
    // Cleared so that a release without a press restores nothing.
    m_colorBeforePress.reset();
}

bool SingleValueRow::drawsOnlyOverInPlace() const
{
    return typeid(*this) == typeid(SingleValueRow) && fillsInPlace();
}
