// A well-formed DLL that exports something other than the installer's entry point.
extern "C" __declspec(dllexport) int orvessa_something_else() {
    return 0;
}
