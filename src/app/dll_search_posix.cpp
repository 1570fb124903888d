// Other systems: shared objects are found by the dynamic linker's own rules, not the program's folder.
#include "app/dll_search.h"

namespace orvessa {

void take_dlls_from_system32_only() {}

} // namespace orvessa
