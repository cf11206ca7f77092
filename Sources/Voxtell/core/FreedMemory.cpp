/*
 * Trims glibc's heap, keeping no spare space at its top.
 */
#include "core/FreedMemory.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace voxtell::FreedMemory {

void giveBack() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace voxtell::FreedMemory
