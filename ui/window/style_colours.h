// The palette's colours as the window's style sheets write them.
#pragma once

#include <QString>

class QAbstractButton;

#include <cstdint>

#include "ui/core/window_layout.h"

namespace parlune::ui {

inline QString css(std::uint32_t rgb) { return QString::fromLatin1(palette::css(rgb).text); }

// The looks of the slots on the pages (ui/window/main_window_pad.cpp): the
// normal one and the applied (or playing) one.
const QString& slotNormalLook();
const QString& slotAppliedLook();
// The slot's name as typed, elided to the slot's width (the whole of it in
// the tooltip then).
void showSlotName(QAbstractButton* button, const QString& name);

}  // namespace parlune::ui
