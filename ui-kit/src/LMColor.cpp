/*
 * Free functions that forward to pfui, giving its colour construction and its no-metric constant
 * names of the kit.
 */
#include <Lumenkit/LMColor.h>

#include <pfui/View.h>

pfui::Color LMColorFromRGB(std::uint64_t rgbValue, double alpha)
{
    return pfui::Color::fromRgbValue(rgbValue, alpha);
}

pfui::Color initWithRgbValue(std::uint64_t rgbValue, double alpha)
{
    return pfui::Color::fromRgbValue(rgbValue, alpha);
}

double LMViewNoIntrinsicMetric()
{
    return pfui::View::NoIntrinsicMetric;
}
