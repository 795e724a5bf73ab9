// Every picture of the program's resource bundle: its prefix, file name and
// size in pixels. The generator draws exactly these, the bundle lists exactly
// these, and the bundle test checks each one; a picture is added here first.
// Sizes are those of the widget the picture sits on, from the window's
// layout table (or the size its user draws it at). Constant data; safe on
// any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "ui/core/window_layout.h"

namespace parlune::assets {

// The resource prefixes; a picture's path is ":/<prefix>/assets/<name>".
// Every picture has a twin drawn at kHiDpiScale times its size beside it,
// named as Qt looks for it on a screen of that pixel ratio ("<stem>@2x.png",
// hiDpiName): style sheets and icons pick it up by themselves.
enum class Prefix { Fixed, Icons, Interactable };

constexpr const char* prefixName(Prefix p) {
    return p == Prefix::Fixed ? "fixed" : p == Prefix::Icons ? "icons" : "interactable";
}

inline constexpr int kHiDpiScale = 2;

// "name@2x.png" for "name.png".
inline std::string hiDpiName(std::string_view name) {
    const std::string_view::size_type dot = name.rfind('.');
    const std::string_view stem = name.substr(0, dot);
    const std::string_view suffix = dot == std::string_view::npos ? "" : name.substr(dot);
    return std::string(stem) + "@" + std::to_string(kHiDpiScale) + "x" + std::string(suffix);
}

struct Picture {
    Prefix prefix;
    const char* name;
    int width;
    int height;
};

// A picture the size of the widget it sits on.
constexpr Picture onWidget(Prefix prefix, const char* name, std::string_view widget) {
    const ui::layout::Rect r = ui::layout::rect(widget);
    return Picture{prefix, name, r.w, r.h};
}

inline constexpr std::array kPictures{
    // Full-window and pad pictures.
    Picture{Prefix::Fixed, "background.png", ui::layout::kWindowWidth, ui::layout::kWindowHeight},
    onWidget(Prefix::Fixed, "matrix_human.png", "matrixLabel"),
    onWidget(Prefix::Fixed, "matrix_cartoon.png", "matrixLabel"),
    // The first slide is 2 px larger than the window: its label centres it
    // vertically and cuts the right edge, so the window's content sits 1 px
    // down in it.
    Picture{Prefix::Fixed, "overlay_helpA.png", ui::layout::kWindowWidth + 2,
            ui::layout::kWindowHeight + 2},
    Picture{Prefix::Fixed, "overlay_helpB.png", ui::layout::kWindowWidth,
            ui::layout::kWindowHeight},
    // The how-to picture is one row short of the window.
    Picture{Prefix::Fixed, "overlay_howTo.png", ui::layout::kWindowWidth,
            ui::layout::kWindowHeight - 1},
    Picture{Prefix::Fixed, "overlay_helpD.png", ui::layout::kWindowWidth,
            ui::layout::kWindowHeight},
    onWidget(Prefix::Fixed, "overlay_headsetWarning.png", "feedbackWarningLabel"),

    // Icons: the program, the setup menu's entries (16 x 16) and the preset
    // and favorite slots (20 x 20, shown at 16 px).
    Picture{Prefix::Icons, "icon_parlune.png", 256, 256},
    Picture{Prefix::Icons, "icon_skype.png", 16, 16},
    Picture{Prefix::Icons, "icon_teamspeak.png", 16, 16},
    Picture{Prefix::Icons, "icon_steam.png", 16, 16},
    Picture{Prefix::Icons, "icon_ventrilo.png", 16, 16},
    Picture{Prefix::Icons, "icon_more.png", 16, 16},
    Picture{Prefix::Icons, "icon_cartoonPreset.png", 20, 20},
    Picture{Prefix::Icons, "icon_humanPreset.png", 20, 20},

    // Buttons and their state variants.
    onWidget(Prefix::Interactable, "switch_parlune.png", "dspButton"),
    onWidget(Prefix::Interactable, "switch_normal.png", "dspButton"),
    onWidget(Prefix::Interactable, "switch_micON.png", "muteButton"),
    onWidget(Prefix::Interactable, "switch_micOFF.png", "muteButton"),
    onWidget(Prefix::Interactable, "item_fx_off.png", "echoButton"),
    Picture{Prefix::Interactable, "item_presets_off.png", 251, 41},
    onWidget(Prefix::Interactable, "tab_presets_on.png", "presetsTab"),
    onWidget(Prefix::Interactable, "tab_presets_off.png", "presetsTab"),
    onWidget(Prefix::Interactable, "tab_favorites_on.png", "favoritesTab"),
    onWidget(Prefix::Interactable, "tab_favorites_off.png", "favoritesTab"),
    onWidget(Prefix::Interactable, "tab_sounds_on.png", "soundsTab"),
    onWidget(Prefix::Interactable, "tab_sounds_off.png", "soundsTab"),
    onWidget(Prefix::Interactable, "btn_save.png", "savePresetButton"),
    onWidget(Prefix::Interactable, "btn_save_hov.png", "savePresetButton"),
    onWidget(Prefix::Interactable, "ddown_drivers_off.png", "InputList"),
    Picture{Prefix::Interactable, "matrix_cursor.png", 27, 27},
    onWidget(Prefix::Interactable, "btn_record.png", "recordButton"),
    onWidget(Prefix::Interactable, "btn_record_clic.png", "recordButton"),
    onWidget(Prefix::Interactable, "btn_rec_on.png", "recordButton"),
    onWidget(Prefix::Interactable, "btn_rec_off.png", "recordButton"),
    onWidget(Prefix::Interactable, "btn_saveWav.png", "saveWavButton"),
    onWidget(Prefix::Interactable, "btn_saveWav_clic.png", "saveWavButton"),
    onWidget(Prefix::Interactable, "btn_saveWav_dis.png", "saveWavButton"),
    onWidget(Prefix::Interactable, "btn_play.png", "playButton"),
    onWidget(Prefix::Interactable, "btn_play_clic.png", "playButton"),
    onWidget(Prefix::Interactable, "btn_twitter.png", "twitterButton"),
    onWidget(Prefix::Interactable, "btn_facebook.png", "facebookButton"),
    onWidget(Prefix::Interactable, "btn_email.png", "emailButton"),
    onWidget(Prefix::Interactable, "btn_help.png", "helpButton"),
    onWidget(Prefix::Interactable, "btn_headset.png", "setupButton"),
    onWidget(Prefix::Interactable, "btn_soundSettings.png", "soundSettingsButton"),
    onWidget(Prefix::Interactable, "btn_minimize.png", "minimizeButton"),
    onWidget(Prefix::Interactable, "btn_minimize_hov.png", "minimizeButton"),
    onWidget(Prefix::Interactable, "btn_close.png", "closeButton"),
    onWidget(Prefix::Interactable, "btn_close_hov.png", "closeButton"),
    onWidget(Prefix::Interactable, "btn_nextSlide.png", "nextSlideButton"),
    onWidget(Prefix::Interactable, "btn_nextSlide_hov.png", "nextSlideButton"),
    onWidget(Prefix::Interactable, "btn_prevSlide.png", "prevSlideButton"),
    onWidget(Prefix::Interactable, "btn_prevSlide_hov.png", "prevSlideButton"),
    onWidget(Prefix::Interactable, "btn_closeSlides.png", "closeHelpButton"),
    onWidget(Prefix::Interactable, "btn_closeSlides_hov.png", "closeHelpButton"),
};

// The embedded fonts, registered by registerResources(); the form's other
// families fall back to Roboto.
inline constexpr std::array kFonts{":/fonts/Roboto-Regular.ttf", ":/fonts/Roboto-Bold.ttf"};
inline constexpr std::array kFallbackFamilies{"MS Shell Dlg 2", "Arial Rounded MT Bold"};

}  // namespace parlune::assets
