// Reference for bench/everyday_start: a program that only loads Qt Core and exits, the floor of
// any start that uses Qt Core at all.
#include <QString>

int main(int argc, char**) {
    return QString::number(argc).size() - 1;
}
