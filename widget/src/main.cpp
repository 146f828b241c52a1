/*
 * Passes the command line to tidewatchMain and returns its result.
 */
#include <Tidewatch/TidewatchMain.h>

int main(int argc, char **argv)
{
    return tidewatchMain(argc, argv);
}
