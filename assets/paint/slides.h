// The help slides and the headset warning: the window put together from the
// pictures under a veil, with callouts pointing at the widgets. The window
// put together serves the preview as well. Build time only, on one thread.
#pragma once

#include <QImage>

namespace parlune::assets::paint {

// What the window shows when it is put together.
struct Scene {
    bool human = false;
    bool favoritesPage = false;
    bool recording = false;  // the record, play and save buttons shown
    bool warning = false;
    bool saveButton = false;  // the save button in place of the presets page's hint
};

// The window at that scale (1, or 2 for twice as many pixels).
QImage windowImage(const Scene& sc, int scale = 1);

// Adds the slides' painters to painters().
void registerSlidePictures();

}  // namespace parlune::assets::paint
