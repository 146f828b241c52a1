// The program's own start-up, marked at its first paint: the same entry as
// main(), with the probe installed on the application it creates.
#include "FirstPaintProbe.h"

#include <Corvane/CorvaneApp.h>
#include <Corvane/TallyAnalyticsSink.h>

#include <pfui/Application.h>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    // As corvaneMain() does before it makes the application (its own call
    // then finds the warm-up started).
    const auto fontWarmUp = pfui::Application::warmUpFontConfiguration();
    pfui::Application::ensureQtApplication();
    if (!FirstPaintProbe::install()) {
        std::fprintf(stderr, "%s is not set\n", FirstPaintProbe::FdVariable);
        return 2;
    }
    // As main() does, so that the count includes the SDK start.
    AnalyticsSink::setShared(std::make_shared<TallyAnalyticsSink>());
    return corvaneMain(argc, argv);
}
