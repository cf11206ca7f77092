// Sets how the compute runtime's threads wait (core/ComputeThreadsSetting.h) before the runtime
// reads it, so that the program starts once whoever starts it.
//
// libgomp reads its environment once, in its initialiser, and it is loaded with the program:
// Qt Core links libb2, which links libgomp, three links below the program. The dynamic loader
// loads the program's libraries breadth first along their DT_NEEDED lists and runs the
// initialisers of libraries that do not depend on each other in the reverse of that order
// (a library's own dependencies always first). An initialiser in a library the program links
// runs after libgomp's; one four links below the program is loaded after libgomp and so runs
// before it, with the C library, its only dependency, already set up. So this file is built as
// a chain of four libraries (Sources/Voxtell/CMakeLists.txt): the program links the first,
// each links the next, and the last sets the variables as it is loaded. A call into each link
// keeps the chain in place (a link nothing calls would be dropped from DT_NEEDED) and answers
// whether the last one set them.
#include "core/ComputeThreadsSetting.h"

#define VOXTELL_EXPORT extern "C" __attribute__((visibility("default")))

#if VOXTELL_EARLY_LINK == VOXTELL_EARLY_LINKS
namespace {
const bool setAtLoad = voxtell::ComputeThreads::setWaitUnlessChosen();
}
VOXTELL_EXPORT bool VOXTELL_EARLY_THIS() { return setAtLoad; }
#else
extern "C" bool VOXTELL_EARLY_NEXT();
VOXTELL_EXPORT bool VOXTELL_EARLY_THIS() { return VOXTELL_EARLY_NEXT(); }
#endif
