// The program's own start-up, marked at its first paint: the same entry as
// main(), with the probe installed on the application it creates.
#include "FirstPaintProbe.h"

#include <Corvane/CorvaneApp.h>

#include <pfui/Application.h>

#include <cstdio>

int main(int argc, char **argv)
{
    pfui::Application::ensureQtApplication();
    if (!FirstPaintProbe::install()) {
        std::fprintf(stderr, "%s is not set\n", FirstPaintProbe::FdVariable);
        return 2;
    }
    return corvaneMain(argc, argv);
}
