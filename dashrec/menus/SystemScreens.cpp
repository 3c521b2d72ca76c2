/*
 * Builds the system menus, CSettings and CSound, along with the option screens they link to. The
 * value rows begin at ROW_FIRST_VALUE, after VERSION and MENU_RETURN. The text tables are shared
 * between the sub texts and the option screens, and the stored preference indexes them directly.
 * The language screen replaces the default stepping and dot with its own.
 */
#include "dashrec/menus/SystemScreens.h"

#include "dashrec/core/Pref.h"
#include "dashrec/core/Sound.h"

namespace vk {

namespace {

// Rows 0 and 1 are VERSION and MENU_RETURN; SubText is addressed from here on.
enum Row { ROW_FIRST_VALUE = 2 };

// This table is indexed by the stored LCD display value.
const STR::ID DISPLAY_TEXT[] = { STR::OFF, STR::SEC30, STR::SEC60, STR::SEC120 };
// Three languages are listed, but CLanguage steps only between English and Korean.
const STR::ID LANGUAGE_TEXT[] = { STR::JAPANESE, STR::ENGLISH, STR::KOREAN };
const STR::ID VOLUME_TEXT[] = { STR::OFF, STR::NUM_1, STR::NUM_2, STR::NUM_3, STR::NUM_4 };

const SettingsWindow::Link SETTINGS_LINKS[] = {
    { STR::DATE_TIME, WND::DATE_TIME, nullptr },
    { STR::LCD_DISPLAY, WND::LCD_DISPLAY, nullptr },
    { STR::LANGUAGE, WND::LANGUAGE, nullptr },
};

const SettingsWindow::Link SOUND_LINKS[] = {
    { STR::VOICE_GUIDANCE, WND::VOICE, nullptr },
    { STR::VOLUME, WND::VOLUME, nullptr },
};

} // namespace

CSettings::CSettings(WND::ID wnd)
    : SettingsWindow(wnd, "CSettings", { STR::VERSION, STR::MENU_RETURN, STR::DATE_TIME, STR::LCD_DISPLAY, STR::LANGUAGE })
{
    SetLinks(SETTINGS_LINKS);
}

void CSettings::UpdateSubText()
{
    SubText(ROW_FIRST_VALUE)->SetHide(); // the date has no value to show
    // The row after the date shows the LCD display; the one after that shows the language.
    SubText(ROW_FIRST_VALUE + 1)->text_id = DISPLAY_TEXT[Prefs()->GetLCDDisplay()];
    SubText(ROW_FIRST_VALUE + 2)->text_id = LANGUAGE_TEXT[Prefs()->GetLanguage()];
}

CSound::CSound(WND::ID wnd)
    : SettingsWindow(wnd, "CSound", { STR::VERSION, STR::MENU_RETURN, STR::VOICE_GUIDANCE, STR::VOLUME })
{
    SetLinks(SOUND_LINKS);
}

void CSound::UpdateSubText()
{
    // Voice guidance is on or off only, so its text is chosen directly.
    SubText(ROW_FIRST_VALUE)->text_id = Prefs()->IsVoiceGuidanceOn() ? STR::ON : STR::OFF;
    SubText(ROW_FIRST_VALUE + 1)->text_id = VOLUME_TEXT[Prefs()->GetVolume()];
}

CDisplay::CDisplay(WND::ID wnd)
    : OptionScreen(wnd, "CDisplay",
          { "clock", { std::begin(DISPLAY_TEXT), std::end(DISPLAY_TEXT) },
              [] { return static_cast<int>(Prefs()->GetLCDDisplay()); },
              [](int display) { Prefs()->SetLCDDisplay(SYSTEM::DISPLAY::VALUE(display)); }, 0 })
{
}

CVolume::CVolume(WND::ID wnd)
    : OptionScreen(wnd, "CVolume",
          { "volume", { std::begin(VOLUME_TEXT), std::end(VOLUME_TEXT) },
              [] { return static_cast<int>(Prefs()->GetVolume()); },
              [](int volume) {
                  // The volume is stored first, so SetUserVolume is called after the new value is
                  // saved.
                  Prefs()->SetVolume(SYSTEM::VOLUME::VALUE(volume));
                  Singleton<Sound>::Inst()->SetUserVolume();
              },
              0 })
{
}

CVoice::CVoice(WND::ID wnd)
    : OptionScreen(wnd, "CVoice",
          { "voice", { STR::OFF, STR::ON }, [] { return Prefs()->IsVoiceGuidanceOn() ? 1 : 0; },
              [](int on) { on ? Prefs()->SetVoiceGuidanceOn() : Prefs()->SetVoiceGuidanceOff(); }, 0 })
{
}

CLanguage::CLanguage(WND::ID wnd)
    : OptionScreen(wnd, "CLanguage",
          { "language", { std::begin(LANGUAGE_TEXT), std::end(LANGUAGE_TEXT) },
              [] { return static_cast<int>(Prefs()->GetLanguage()); },
              [](int language) { Prefs()->SetLanguage(SYSTEM::LANGUAGE::VALUE(language)); }, 2 })
{
}

// The direction is ignored, so each step toggles. ENGLISH goes to KOREAN, and KOREAN or JAPANESE
// goes to ENGLISH.
int CLanguage::Step(int value, int)
{
    return value == SYSTEM::LANGUAGE::ENGLISH ? SYSTEM::LANGUAGE::KOREAN : SYSTEM::LANGUAGE::ENGLISH;
}

// Only English takes dot 0; Korean and Japanese both take dot 1.
int CLanguage::DotOf(int value)
{
    return value == SYSTEM::LANGUAGE::ENGLISH ? 0 : 1;
}

} // namespace vk
