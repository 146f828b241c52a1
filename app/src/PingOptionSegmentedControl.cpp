/*
 * Shows the values of one ping option as segments and saves the user's choice. Setting the option
 * rebuilds the segments and marks the selected value; a click comes back by action name to
 * valueDidChange, which writes the chosen number to the user defaults under the option's key. The
 * control keeps no selection of its own beyond the segment, since the option reads the stored
 * number again at each rebuild.
 */
#include <Corvane/PingOptionSegmentedControl.h>

#include <pfui/MethodTable.h>

#include <pf/UserDefaults.h>

#include <cmath>

PingOptionSegmentedControl::PingOptionSegmentedControl(const QRectF &frame)
    : pfui::SegmentedControl(frame)
{ }

PingOptionSegmentedControl::PingOptionSegmentedControl(const pfui::Coder &coder)
    : pfui::SegmentedControl(coder)
{ }

pfui::MethodTable &PingOptionSegmentedControl::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t
            = new pfui::MethodTable("PingOptionSegmentedControl", &pfui::Responder::methodTable());
        using Self = PingOptionSegmentedControl;
        pfui::addInstanceMethod<Self>(
            *t, "pingOptionDidChange",
            [](Self &self, const pfui::MessageArguments &) { self.pingOptionDidChange(); });
        pfui::addInstanceMethod<Self>(
            *t, "valueDidChange:", [](Self &self, const pfui::MessageArguments &args) {
                self.valueDidChange(pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
            });
        return t;
    }();
    return *table;
}

void PingOptionSegmentedControl::setPingOption(const std::shared_ptr<PingOption> &option)
{
    // Stored before the rebuild, which reads the option from the member.
    m_pingOption = option;
    pingOptionDidChange();
}

void PingOptionSegmentedControl::pingOptionDidChange()
{
    if (!m_pingOption)
        return;
    const auto &values = m_pingOption->values();
    setSegmentCount(static_cast<long>(values.size()));
    // Four points are kept free, and each segment gives up one more. With bounds 304 wide and six
    // values, 300 / 6 gives 50 and each segment becomes 49 wide; rounding down keeps the sum
    // within the bounds.
    const float available = static_cast<float>(bounds().width() - 4.0);
    const float width = std::floor(available / static_cast<float>(segmentCount()));
    // This can write as well as read: with no usable stored number, the option saves its default.
    const auto selected = m_pingOption->selectedValue();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const long segment = static_cast<long>(i);
        setWidth(static_cast<double>(width) - 1.0, segment);
        setLabel(values[i]->label(), segment);
        setEnabled(true, segment);
        // Comparing pointers is enough, because selectedValue returns one of the objects in this
        // same list.
        if (values[i] == selected)
            setSelectedSegment(segment);
    }
    setTarget(sharedAs<pfui::Responder>());
    // The action is found by this text, so it must match the name registered in methodTable.
    setAction("valueDidChange:");
}

void PingOptionSegmentedControl::valueDidChange(const std::shared_ptr<pfui::Object> &)
{
    if (!m_pingOption)
        return;
    const long segment = selectedSegment();
    const auto &values = m_pingOption->values();
    // The segment index is used on the vector, so a negative or too large one has to be turned
    // away first.
    if (segment < 0 || segment >= static_cast<long>(values.size()))
        return;
    pf::UserDefaults::standardUserDefaults().setObject(
        m_pingOption->defaultsKey(), values[static_cast<std::size_t>(segment)]->value());
}
