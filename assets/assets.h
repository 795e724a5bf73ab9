// The program's resource bundle: every picture under ":/fixed/assets/",
// ":/icons/assets/" and ":/interactable/assets/" (asset_list.h) and the
// Roboto fonts under ":/fonts/". The bundle lives in the static library
// parlune_assets, whose resource name is parlune_assets: a program may also
// call Q_INIT_RESOURCE(parlune_assets) itself, outside any namespace.
//
// Thread contract: GUI thread only, after the QGuiApplication (or
// QApplication) exists, since the fonts go into the application's font
// database.
#pragma once

#include <QPixmap>
#include <QString>

namespace parlune::assets {

// Registers the bundle, adds the embedded fonts to the font database and
// makes the form's other families (kFallbackFamilies) fall back to Roboto.
// Icons are asked for at the screen's pixel ratio (Qt::AA_UseHighDpiPixmaps),
// so on a screen of ratio 2 they draw from the pictures' @2x twins, and the
// pixmap cache is made large enough to keep a window-sized picture at the
// screen's ratio (the style sheets' pictures are decoded once).
// Safe to call more than once; the fonts are added on the first call only.
// Returns true when every embedded font gave the family "Roboto".
bool registerResources();

// The bundle's picture at that path (":/fixed/assets/background.png") as a
// screen of the application's pixel ratio shows it: above 1, its @2x twin
// with device pixel ratio 2, so a label draws it sharp at the picture's own
// logical size; QPixmap(path) alone loads the picture itself, which such a
// screen scales up. A null pixmap when there is no such picture.
QPixmap pixmap(const QString& path);

}  // namespace parlune::assets
