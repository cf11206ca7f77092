// A module for the loader's test: the ABI it was built with, and one function.
#include "core/PluginModule.h"

VOXTELL_MODULE_DEFINE_ABI()

extern "C" Q_DECL_EXPORT int voxtell_test_answer() { return 42; }
