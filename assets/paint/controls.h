// The pictures of the window's controls: the background, both matrix
// pictures and the pad's cursor, the switches, slots and tabs, the buttons,
// the icons. Build time only, on one thread.
#pragma once

#include <QPainter>
#include <QSize>

namespace parlune::assets::paint {

// Adds the controls' painters to painters().
void registerControlPictures();

// The program's mark, at any size (the desktop's icons are drawn with it).
void appIcon(QPainter& p, const QSize& s);

}  // namespace parlune::assets::paint
