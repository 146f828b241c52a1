// One interface refresh as a whole process, with only the library's code:
// the whole-process side of the interfaces benchmark. Exits 1 when it found
// no interface. With --load-only it returns before the refresh: the same
// program and libraries loaded, nothing else done, the floor of the
// comparison as the library is linked today.
#include <Kestrane/KRInterfaceManager.h>

#include <cstring>

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--load-only") == 0)
        return 0;
    KRInterfaceManager manager;
    return manager.allInterfaces().empty() ? 1 : 0;
}
