/*
 * Registers the classes that the widget's interface files name, with a factory and the required
 * outlets where a class has them. Both fromInterfaceFile() functions call this before opening
 * their file; calls after the first do nothing.
 */
#include <Tidewatch/RowBgView.h>
#include <Tidewatch/SingleValueRow.h>
#include <Tidewatch/TidewatchClasses.h>
#include <Tidewatch/TodayViewController.h>

#include <pfui/InterfaceClass.h>

#include <mutex>

void registerTidewatchInterfaceClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        pfui::registerStandardInterfaceClasses();
        // Registered ahead of SingleValueRow, which names it as its superclass.
        pfui::registerInterfaceSubclass<RowBgView>("RowBgView", "View");

        pfui::InterfaceClass row;
        row.name = "SingleValueRow";
        row.superclass = "RowBgView";
        row.factory = [](const pfui::Coder &coder) -> std::shared_ptr<pfui::Object> {
            return pfui::make<SingleValueRow>(coder);
        };
        // Each outlet pairs with a setter in the class's methodTable(): keyLabel with
        // "setKeyLabel:".
        row.requiredOutlets = {"keyLabel", "valueLabel"};
        pfui::registerInterfaceClass(std::move(row));

        pfui::InterfaceClass controller;
        controller.name = "TodayViewController";
        controller.superclass = "ViewController";
        controller.factory = [](const pfui::Coder &coder) -> std::shared_ptr<pfui::Object> {
            return pfui::make<TodayViewController>(coder);
        };
        controller.requiredOutlets = {"internetTableView", "interfaceTableView",
                                      "interfacePopUpBtn", "interfaceImageView"};
        pfui::registerInterfaceClass(std::move(controller));
    });
}
