// The window's switches as the remote control reaches them: each is its
// button, clicked as a person clicks it, so the button's own handler writes
// the property and the looks follow.
#include <QAbstractButton>
#include <QPushButton>

#include "settings/properties.h"
#include "ui/window/main_window.h"
#include "ui_main_window.h"

namespace parlune::ui {

using settings::properties;
namespace prop = settings::prop;

QAbstractButton* MainWindow::switchButton(Switch which) const {
    switch (which) {
        case Switch::Morph:
            return ui_->dspButton;
        case Switch::Echo:
            return ui_->echoButton;
        case Switch::Reverb:
            return ui_->reverbButton;
        case Switch::Chorus:
            return ui_->chorusButton;
        case Switch::Distortion:
            return ui_->distortionButton;
        case Switch::Tremolo:
            return ui_->tremoloButton;
        case Switch::Noise:
            return ui_->noiseButton;
    }
    return ui_->dspButton;
}

bool MainWindow::switchOn(Switch which) const { return switchButton(which)->isChecked(); }

void MainWindow::setSwitch(Switch which, bool on) {
    QAbstractButton* button = switchButton(which);
    if (button->isChecked() != on) button->click();
}

bool MainWindow::cartoonMode() const { return properties().get(prop::isCartoonMorph); }

void MainWindow::setCartoonMode(bool cartoon) {
    if (cartoonMode() == cartoon) return;
    (cartoon ? ui_->toggleCartoon : ui_->toggleHuman)->click();
}

bool MainWindow::clickRecord() {
    if (!ui_->recordButton->isEnabled()) return false;
    ui_->recordButton->click();
    return true;
}

void MainWindow::connectSwitchSignals() {
    // Every effect switch and the record button report each toggle through voiceChanged. The
    // record button is cast so that the braced list has a single element type, QAbstractButton*.
    for (QAbstractButton* button :
         {switchButton(Switch::Morph), switchButton(Switch::Echo), switchButton(Switch::Reverb),
          switchButton(Switch::Chorus), switchButton(Switch::Distortion),
          switchButton(Switch::Tremolo), switchButton(Switch::Noise),
          static_cast<QAbstractButton*>(ui_->recordButton)})
        connect(button, &QAbstractButton::toggled, this, &MainWindow::voiceChanged);
}

}  // namespace parlune::ui
