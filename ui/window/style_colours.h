// The palette's colours as the window's style sheets write them.
#pragma once

#include <QString>

#include <cstdint>

#include "ui/core/window_layout.h"

namespace parlune::ui {

inline QString css(std::uint32_t rgb) { return QString::fromLatin1(palette::css(rgb).text); }

}  // namespace parlune::ui
