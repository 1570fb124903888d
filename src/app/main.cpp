// The launcher executable: everything happens in start-up.
#include "startup/check_and_launch.h"

int main(int argc, char** argv) {
    return orvessa::check_and_launch(argc, argv);
}
