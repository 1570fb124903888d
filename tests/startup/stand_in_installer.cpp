// A stand-in installer module: each load and each call of its entry point appends a line, with the
// file it was loaded from, to the file ORVESSA_TEST_MODULE_RECORD names. The entry returns 0.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

void record(const char* event) {
    const char* record_path = std::getenv("ORVESSA_TEST_MODULE_RECORD");
    if (!record_path)
        return;
    Dl_info info{};
    const char* loaded_from = "?";
    if (::dladdr(reinterpret_cast<void*>(&record), &info) != 0 && info.dli_fname)
        loaded_from = info.dli_fname;
    if (FILE* out = std::fopen(record_path, "a")) {
        std::fprintf(out, "%s %s\n", event, loaded_from);
        std::fclose(out);
    }
}

__attribute__((constructor)) void on_load() {
    record("loaded");
}

} // namespace

extern "C" __attribute__((visibility("default"))) int orvessa_run_installer(int, char**, bool) {
    record("entry");
    return 0;
}
