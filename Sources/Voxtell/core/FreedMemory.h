#pragma once

namespace voxtell::FreedMemory {

// Gives the whole free pages inside the heap back to the system (glibc's malloc_trim). Memory a
// dropped page or picture freed otherwise stays resident: glibc returns only free space at the
// top of a heap, and only once it passes a threshold that large freed blocks raise. Takes each
// arena's lock in turn, so call it off the main thread. Without glibc it does nothing.
void giveBack();

}  // namespace voxtell::FreedMemory
