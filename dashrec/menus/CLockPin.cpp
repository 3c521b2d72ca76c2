/*
 * Keypad windows collect a numeric PIN into a character buffer one digit at a time. Each typed
 * position shows as a filled dot, and the newest digit briefly shows in clear. Keys first go
 * through the base SettingsWindow::OnButton. Once the buffer holds CODE_LENGTH characters, the
 * keys lock, the screen repaints, and a render timer calls the subclass's OnCode. CPw1 and CPw2
 * fill two pending buffers in the preferences, to enter a new PIN and then repeat it. ConfirmPw
 * checks the stored PIN before turning security off, and CMenuPw unlocks the main menu. CSecurity
 * shows the flipped on/off state, then opens PW_1 or CONFIRM_PW after the same delay.
 */
#include "dashrec/menus/CLockPin.h"

#include "dashrec/core/Pref.h"
#include "dashrec/core/RunModeHooks.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/ui/Resource.h"

#include <cstring>

namespace vk {

namespace {

// Returns the filled dot for a position already typed and the empty dot otherwise.
ImgData* DotPicture(bool typed)
{
    return Resource::Inst()->GetSurface(typed ? "4830_dot_01.png" : "4830_dot_00.png");
}

// By STR::NUM_0 onwards.
const char* const DIGITS[] = { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9" };

} // namespace

// The item order sets the keypad layout, with 0 placed after 9. The lockpin buffer belongs to the
// caller: a preference buffer for CPw1 and CPw2, or the subclass's own _input.
CLockPin::CLockPin(WND::ID wnd, const char* name, char* lockpin)
    : SettingsWindow(wnd, name,
          { STR::MENU_RETURN, STR::BACKSPACE, STR::NUM_1, STR::NUM_2, STR::NUM_3, STR::NUM_4, STR::NUM_5, STR::NUM_6,
              STR::NUM_7, STR::NUM_8, STR::NUM_9, STR::NUM_0, STR::CANCEL }),
      _lockpin(lockpin)
{
    SetInvalidItemText("[CLockPin]Invalid string id");
    for (int position = 0; position < CODE_LENGTH; ++position) {
        obj_text* text = TextComponent(ID_DIGIT + position);
        if (text == nullptr)
            VK_ASSERT_REPORT("text != nullptr");
        // The text object keeps a pointer to this window's _digit slot, so whatever SetDigit later
        // writes into the slot is what gets drawn.
        text->text_ptr = _digit[position];
    }
}

// Checks that the child really is an image before the downcast.
obj_image* CLockPin::Dot(int position)
{
    obj_common* obj = GetStateComponent(_wnd, ID_DOT + position);
    if (obj == nullptr || obj->obj_type != obj_common::IMAGE)
        VK_ASSERT_REPORT("img != nullptr");
    return static_cast<obj_image*>(obj);
}

obj_text* CLockPin::Digit(int position)
{
    return TextComponent(ID_DIGIT + position);
}

void CLockPin::OnInit(ipc_msg_t& msg)
{
    // Each opening starts from an empty code with the keys unlocked, so a code left over from an
    // earlier entry is cleared from the buffer.
    _lockpin[0] = '\0';
    _keylock = false;
    // The opener's id arrives in param1.
    SetCaller(WND::ID(msg.param1));
    vk::Log()->Print("[CLockPin]OnInit, _caller:%d\n", _caller);
    DrawDots();
    Paint();
}

void CLockPin::OnButton(ipc_msg_t& msg)
{
    // Keys stay dead from the moment the code is complete until OnCode runs, so no extra digit can
    // be typed during the render delay.
    if (_keylock)
        return;
    SettingsWindow::OnButton(msg);
    // This check runs after the base handler, so the digit just added counts. For example, with a
    // four-digit code the fourth key makes strlen 4 and locks the pad.
    if (std::strlen(_lockpin) != CODE_LENGTH)
        return;
    _keylock = true;
    Paint();
    // The delay lets the last dot reach the screen before OnCode closes or replaces the window.
    SetTimer(TIMER::WAITING_FOR_RENDER, RENDER_MS);
}

bool CLockPin::OnItem(STR::ID item)
{
    // DIGITS is indexed by the offset from STR::NUM_0, which relies on NUM_0..NUM_9 being
    // consecutive ids in digit order; NUM_5 gives "5". Any other item returns false and is left to
    // the base.
    if (item >= STR::NUM_0 && item <= STR::NUM_9)
        SetDigit(DIGITS[item - STR::NUM_0]);
    else if (item == STR::BACKSPACE)
        DelDigit();
    else if (item == STR::CANCEL)
        PostMenuKey();
    else
        return false;
    return true;
}

void CLockPin::OnTimer(ipc_msg_t& msg)
{
    // WAITING_FOR_DIGIT turns the digit shown in clear back into a dot. WAITING_FOR_RENDER hands
    // the complete code to the subclass.
    if (msg.param1 == TIMER::WAITING_FOR_DIGIT) {
        DrawDots();
        Paint();
    } else if (msg.param1 == TIMER::WAITING_FOR_RENDER) {
        OnCode();
    }
}

// The digit just typed stands in clear in place of its dot for a second.
void CLockPin::SetDigit(const char* digit)
{
    // The length assert leaves room for one more character plus the terminator; strncat then
    // appends exactly one character.
    VK_ASSERT(_lockpin != nullptr);
    VK_ASSERT(std::strlen(_lockpin) < CODE_LENGTH);
    std::strncat(_lockpin, digit, 1);
    vk::Log()->Print("[CLockPin]SetDigit - %s\n", _lockpin);
    // last is the index of the digit just added. If the buffer held "12" and "3" was appended,
    // last is 2.
    int last = static_cast<int>(std::strlen(_lockpin)) - 1;
    VK_ASSERT(last < CODE_LENGTH);
    // Positions 0..last get the filled dot. Position last then swaps its dot for the digit text,
    // and every other digit text is hidden.
    for (int position = 0; position < CODE_LENGTH; ++position) {
        obj_image* dot = Dot(position);
        dot->image = DotPicture(position <= last);
        dot->SetShow();
        if (position == last) {
            // The copy is bounded so the slot always keeps its terminator.
            std::strncpy(_digit[position], digit, sizeof(_digit[position]) - 1);
            Digit(position)->SetShow();
            dot->SetHide();
        } else {
            Digit(position)->SetHide();
        }
    }
    // After DIGIT_SHOWN_MS the timer branch in OnTimer redraws every position as a dot.
    SetTimer(TIMER::WAITING_FOR_DIGIT, DIGIT_SHOWN_MS);
    Paint();
}

void CLockPin::DrawDots()
{
    // Positions below the typed length get the filled dot; all digit texts are hidden.
    int typed = static_cast<int>(std::strlen(_lockpin));
    for (int position = 0; position < CODE_LENGTH; ++position) {
        obj_image* dot = Dot(position);
        dot->image = DotPicture(position < typed);
        dot->SetShow();
        Digit(position)->SetHide();
    }
}

void CLockPin::DelDigit()
{
    VK_ASSERT(_lockpin != nullptr);
    size_t len = std::strlen(_lockpin);
    // The pad locks when the code is complete, so deleting only happens on a partial code.
    VK_ASSERT(len < CODE_LENGTH);
    // On an empty buffer nothing is removed, but the dots are still redrawn.
    if (len > 0) {
        _lockpin[len - 1] = '\0';
        if (len > 1)
            vk::Log()->Print("[CLockPin]DetDigit - %s\n", _lockpin);
        else
            vk::Log()->Print("[CLockPin]DetDigit - empty\n");
    }
    DrawDots();
    Paint();
}

// First entry of a new PIN goes into pending buffer 1; completing it opens PW_2 to repeat it.
CPw1::CPw1(WND::ID wnd) : CLockPin(wnd, "CPw1", Prefs()->GetTempLockPinBuffer1()) {}

void CPw1::OnCode()
{
    Close(WND::PW_2);
}

CPw2::CPw2(WND::ID wnd) : CLockPin(wnd, "CPw2", Prefs()->GetTempLockPinBuffer2()) {}

void CPw2::OnCode()
{
    const char* first = Prefs()->GetTempLockPinBuffer1();
    vk::Log()->Print("[CPw2]1:%s, 2:%s\n", first, _lockpin);
    // Only a repeat that matches buffer 1 turns security on with this PIN. A mismatch shows a box
    // leading back to the security screen and stores nothing.
    if (std::strcmp(first, _lockpin) == 0) {
        vk::Log()->Print("[CPw2]Security On\n");
        Prefs()->SetSecurity(SYSTEM::SECURITY::ON, _lockpin);
        RunMode().setMessageBox(STR::PW_HAS_BEEN_SET, WND::SECURITY);
    } else {
        RunMode().setMessageBox(STR::PW_NOT_MATCH, WND::SECURITY);
    }
}

// Checking an existing PIN uses this window's own _input buffer rather than a preference buffer.
ConfirmPw::ConfirmPw(WND::ID wnd) : CLockPin(wnd, "ConfirmPw", _input) {}

void ConfirmPw::OnCode()
{
    if (!Prefs()->GetSecurity())
        VK_ASSERT_REPORT("Pref::Inst().GetSecurity()");
    // A match turns security off and passes nullptr so that no PIN is kept.
    if (Prefs()->DoesLockPinMatch(_lockpin)) {
        vk::Log()->Print("[ConfirmPw]Security Off\n");
        Prefs()->SetSecurity(SYSTEM::SECURITY::OFF, nullptr);
        Close(WND::SECURITY);
    } else {
        RunMode().setMessageBox(STR::PW_NOT_MATCH, WND::SECURITY);
    }
}

CMenuPw::CMenuPw(WND::ID wnd) : CLockPin(wnd, "CMenuPw", _input) {}

void CMenuPw::OnCode()
{
    // A match opens the main menu; a wrong PIN shows a box that leads back to the live view.
    if (Prefs()->DoesLockPinMatch(_lockpin)) {
        vk::Log()->Print("[CMenuPw]menu unlock\n");
        Close(WND::MAINMENU);
    } else {
        vk::Log()->Print("[CMenuPw]lockpin error\n");
        RunMode().setMessageBox(STR::PW_NOT_MATCH, WND::LIVEVIEW);
    }
}

CSecurity::CSecurity(WND::ID wnd)
    : OptionScreen(wnd, "CSecurity", { "security", { STR::OFF, STR::ON }, nullptr, nullptr, 0 })
{
}

void CSecurity::OnInit(ipc_msg_t& msg)
{
    _keylock = false;
    // The screen starts from the stored state; OnItem then shows its opposite.
    _security = Prefs()->GetSecurity();
    OptionScreen::OnInit(msg);
}

void CSecurity::OnButton(ipc_msg_t& msg)
{
    if (!_keylock)
        OptionScreen::OnButton(msg);
}

// The stored state changes only through the pads.
bool CSecurity::OnItem(STR::ID item)
{
    if (item != STR::LEFT && item != STR::RIGHT)
        return false;
    _keylock = true;
    // The value is flipped from the stored preference, not from _security, so repeated presses all
    // show the same opposite value. Nothing is stored here: the PIN windows do that.
    _security = !Prefs()->GetSecurity();
    UpdateString();
    Paint();
    SetTimer(TIMER::WAITING_FOR_RENDER, CLockPin::RENDER_MS);
    return true;
}

void CSecurity::OnTimer(ipc_msg_t& msg)
{
    // Turning on opens PW_1 to set a PIN, and turning off opens CONFIRM_PW to enter the current
    // one.
    if (msg.param1 == TIMER::WAITING_FOR_RENDER)
        Close(_security ? WND::PW_1 : WND::CONFIRM_PW);
}

} // namespace vk
