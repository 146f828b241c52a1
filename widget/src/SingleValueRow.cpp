#include <Tidewatch/SingleValueRow.h>

#include <pfui/Font.h>
#include <pfui/MouseEvent.h>

namespace {

constexpr double RowHeight = 20.0;
constexpr double KeyWidth = 34.0;
constexpr double Margin = 3.0;

std::shared_ptr<pfui::TextField> label(const QRectF &frame)
{
    auto field = pfui::TextField::labelWithString(std::string());
    field->setFrame(frame);
    field->setFont(pfui::Font::systemFontOfSize(11.0));
    return field;
}

} // namespace

SingleValueRow::SingleValueRow(const QRectF &frame) : RowBgView(frame)
{ }

std::shared_ptr<SingleValueRow> SingleValueRow::makeRow(double width)
{
    auto row = pfui::make<SingleValueRow>(QRectF(0, 0, width, RowHeight));
    auto key = label(QRectF(Margin, 2, KeyWidth, RowHeight - 4));
    auto value = label(QRectF(Margin + KeyWidth, 2, width - KeyWidth - 2 * Margin, RowHeight - 4));
    value->setAlignment(pfui::TextAlignment::Right);
    row->addSubview(key);
    row->addSubview(value);
    row->setKeyLabel(key);
    row->setValueLabel(value);
    return row;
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
