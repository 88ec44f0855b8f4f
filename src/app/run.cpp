#include "app/run.h"

#include <cstdio>

namespace app {

// Start-up is assembled piece by piece; until the shell lands this only says so.
int run(int, char**) {
    std::fputs("velmorian: the desktop shell is not built yet\n", stderr);
    return 1;
}

}  // namespace app
