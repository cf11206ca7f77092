#pragma once

#include "ui/Paint.h"

#include <QFont>

#include <cmath>

namespace voxtell::pages {

// The sidebar's text at the design's sizes, which are in the window's logical pixels like
// all of its geometry: a fixed 224-pixel column holds the longest titles of every language.
inline QFont sidebarFont(double pixels, QFont::Weight weight = QFont::Normal) {
    QFont f = ui::systemFont(10, weight);
    f.setPixelSize(int(std::lround(pixels)));
    return f;
}

}  // namespace voxtell::pages
