#include <Corvane/CorvaneApp.h>

int main(int argc, char **argv)
{
    return corvaneMain(argc, argv);
}
