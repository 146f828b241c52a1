// One interface refresh as a whole process, with only the library's code:
// the whole-process side of the interfaces benchmark. Exits 1 when it found
// no interface.
#include <Kestrane/KRInterfaceManager.h>

int main()
{
    KRInterfaceManager manager;
    return manager.allInterfaces().empty() ? 1 : 0;
}
