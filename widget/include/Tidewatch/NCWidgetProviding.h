#pragma once

#include <pfui/EdgeInsets.h>

#include <functional>

// How a widget host's update request ends.
enum class NCUpdateResult {
    NewData = 0,
    NoData = 1,
    Failed = 2,
};

// What the widget host asks of its widget's controller. Both requests have
// defaults: no new data, and the margins as proposed.
class NCWidgetProviding
{
public:
    virtual ~NCWidgetProviding() = default;

    // Refreshes what the widget shows and calls the completion once.
    virtual void widgetPerformUpdate(const std::function<void(NCUpdateResult)> &completion)
    {
        completion(NCUpdateResult::NoData);
    }
    virtual pfui::EdgeInsets widgetMarginInsets(const pfui::EdgeInsets &proposed)
    {
        return proposed;
    }
};
