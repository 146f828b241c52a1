#include <Tidewatch/SingleValueRow.h>
#include <Tidewatch/TidewatchClasses.h>

#include <pfui/InterfaceFile.h>
#include <pfui/MouseEvent.h>
#include <pfui/ObjectArgument.h>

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
    registerTidewatchInterfaceClasses();
    auto file = pfui::InterfaceFile::open(InterfaceFileName, error);
    return file ? file->instantiateAs<SingleValueRow>(file->initialObjectName(), error) : nullptr;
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
    m_colorBeforePress.reset();
}

bool SingleValueRow::drawsOnlyOverInPlace() const
{
    return typeid(*this) == typeid(SingleValueRow) && fillsInPlace();
}
