#pragma once

#include "core/Theme.h"

namespace voxtell::ui {

// Light, dark or the desktop's own scheme for the whole application; every theme colour
// follows on its next paint.
void applyAppearance(AppearanceMode mode);
AppearanceMode appliedAppearance();

}  // namespace voxtell::ui
