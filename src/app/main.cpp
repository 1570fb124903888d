// The launcher executable: everything happens in start-up.
#include "app/dll_search.h"
#include "startup/check_and_launch.h"

int main(int argc, char** argv) {
    orvessa::take_dlls_from_system32_only();
    return orvessa::check_and_launch(argc, argv);
}
