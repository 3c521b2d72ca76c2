/*
 * Recording settings menu: four table-driven values plus a link to the ADAS menu. Each value
 * cycles through its range, and the icon at index i is drawn for stored value i. Two values do
 * more than store: exposure is applied to the cameras at once, and rear mirroring is passed to the
 * video engine.
 */
#include "dashrec/menus/CMenuNormal.h"

#include "bmworks/bmworks.h"
#include "dashrec/core/Pref.h"

namespace vk {

namespace {

// The only link opens the ADAS menu, with a log line.
const SettingsWindow::Link LINKS[] = {
    { STR::ADAS, WND::ADAS, "[CMenuNormal]ADAS selected\n" },
};

std::vector<SettingsWindow::Value> Values()
{
    // The G-sensor runs from 0 (off, the first icon) up to RECORDING::GSENSOR::MAX - 1, with six
    // icons listed.
    return {
        { STR::NORMAL_GSENSOR, "[CMenuNormal]G_SENSOR selected\n", RECORDING::GSENSOR::MAX,
            [] { return static_cast<int>(Prefs()->GetNormalGsensorSensitivity()); },
            [](int level) { Prefs()->SetNormalGsensorSensitivity(RECORDING::GSENSOR::VALUE(level)); },
            { "event_off_normal.png", "event_very_insensitive_normal.png", "event_insensitive_normal.png",
                "event_common_normal.png", "event_sensitive_normal.png", "event_very_sensitive_normal.png" },
            "0 && \"[CMenuNormal]Invalid NORMAL_GSENSOR Value\\n\"" },
        // The exposure reaches the cameras at once.
        { STR::EV, "[CMenuNormal]EV selected\n", RECORDING::EV::MAX,
            [] { return static_cast<int>(Prefs()->GetEV()); },
            [](int ev) {
                // SetBrightness takes no value, so it must run after SetEV has stored the new
                // exposure.
                Prefs()->SetEV(RECORDING::EV::VALUE(ev));
                Pref::SetBrightness();
            },
            { "driving_ev_dark.png", "driving_ev_normal.png", "driving_ev_light.png" },
            "0 && \"[CMenuNormal]Invalid EV Value\\n\"" },
        // Night vision needs a restart: only the pending value changes here.
        { STR::NIGHTVISION, "[CMenuNormal]NIGHTVISION selected\n", RECORDING::NIGHTVISION::MAX,
            [] { return static_cast<int>(Prefs()->GetTempNightvision()); },
            [](int on) { Prefs()->SetTempNightvision(RECORDING::NIGHTVISION::VALUE(on)); },
            { "driving_nightvision_off.png", "driving_nightvision_on.png" },
            "0 && \"[CMenuNormal]Invalid string id\\n\"" },
        // The engine mirrors the rear picture unless the preference asks for it as seen.
        { STR::MIRROR_REAR, "[CMenuNormal]MIRROR_REAR selected\n", RECORDING::MIRROR_REAR::MAX,
            [] { return static_cast<int>(Prefs()->GetMirrorRear()); },
            [](int mirror) {
                // The engine is told first, then the preference is stored, with the same index.
                BmWorks::Inst()->SetMirrorRear(mirror == RECORDING::MIRROR_REAR::OFF);
                Prefs()->SetMirrorRear(RECORDING::MIRROR_REAR::VALUE(mirror));
            },
            {}, nullptr },
    };
}

} // namespace

CMenuNormal::CMenuNormal(WND::ID wnd)
    : SettingsWindow(wnd, "CMenuNormal",
          { STR::HOME, STR::MENU_RETURN, STR::NORMAL_GSENSOR, STR::EV, STR::NIGHTVISION, STR::MIRROR_REAR, STR::ADAS },
          VERSION_LINE | WATCHES_USB)
{
    // Links and values are attached in the constructor, before any opening of the window.
    SetLinks(LINKS);
    SetValues(Values());
}

} // namespace vk
