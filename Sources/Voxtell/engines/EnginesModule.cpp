/*
 * Loads ggml's compute back-ends once; concurrent first callers wait until loading has finished.
 */
#include "engines/EnginesModule.h"

#include "core/PluginModule.h"

#include <ggml-backend.h>

#include <mutex>

VOXTELL_MODULE_DEFINE_ABI()

namespace voxtell::engines {

void setUpGgml() {
    static std::once_flag once;
    std::call_once(once, [] { ggml_backend_load_all(); });
}

}  // namespace voxtell::engines
