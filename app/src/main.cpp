/*
 * Installs the shared analytics sink before corvaneMain() runs and returns its result.
 */
#include <Corvane/CorvaneApp.h>
#include <Corvane/TallyAnalyticsSink.h>

#include <memory>

int main(int argc, char **argv)
{
    AnalyticsSink::setShared(std::make_shared<TallyAnalyticsSink>());
    return corvaneMain(argc, argv);
}
