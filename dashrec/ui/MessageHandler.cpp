/*
 * Keeps a window's buttons from the resource pages and a list of text ids that is paged across
 * them, moving the focus with the keys and mapping touches to buttons. The constructor collects
 * buttons 0 to n-1 from the window's page and focuses the first; AddContent then fills the text
 * list, and SetStartPage shows its first page. Each page shows as many texts as there are buttons,
 * and buttons past the end of the list are hidden along with their image and sub-text objects. Key
 * and touch handling post PAINT and BUTTON messages back to the same window through the UI queue
 * instead of acting at once.
 */
#include "dashrec/ui/MessageHandler.h"

#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/RunModeHooks.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Sound.h"
#include "dashrec/ui/Resource.h"
#include "dashrec/ui/UITimer.h"

namespace vk {

namespace {

// Windows that return to their opener without becoming its caller.
const WND::ID CALLERS_NOT_KEPT[] = { WND::MESSAGE_BOX, WND::VERSION, WND::RESET };

// Packs a point into one int, x above the low 12 bits and y in them, as OnButton unpacks it: (100,
// 50) gives 100 * 4096 + 50 = 409650. y must stay below 4096 or it runs into x's bits.
int PackPoint(int x, int y)
{
    return x << 12 | y;
}

// A button the user can reach: shown and not disabled.
bool IsActive(const obj_button* btn)
{
    return btn->IsShown() && btn->status != obj_common::DISABLED;
}

} // namespace

MessageHandler::MessageHandler(WND::ID wnd, int buttonCount) : _wnd(wnd)
{
    // The buttons are collected during construction, so the window's page state must already be
    // parsed into Resource by then.
    OnCreate(buttonCount);
}

void MessageHandler::OnCreate(int n)
{
    // A count of zero or less leaves the handler without buttons; OnButton and OnButtonTouch then
    // only log and return.
    if (n <= 0)
        return;
    // Buttons are collected only once: a second call would append a second set after the first.
    VK_ASSERT(GetButtonsSize() == 0);
    for (int id = 0; id < n; ++id)
        AddButton(id);
    std::vector<obj_button*>& buttons = _buttons.vec;
    // AddButton reset the focus to 0 on each add, so the first button is the one focused here.
    unsigned focused = _buttons.focused;
    VK_ASSERT(buttons.at(focused) != nullptr);
    buttons[focused]->SetFocus();
}

void MessageHandler::AddButton(int id)
{
    _buttons.focused = 0;
    // Button i is object id i of the window's page state, found by state rather than through the
    // current page, so this works before the page is shown.
    obj_common* obj = GetStateComponent(_wnd, id);
    // An object of any other type counts as missing.
    obj_button* btn = obj != nullptr && obj->obj_type == obj_common::BUTTON ? static_cast<obj_button*>(obj) : nullptr;
    if (btn == nullptr)
        Singleton<SDDebug>::Inst()->Print("AddButtons() wnd:%d - id[%d] not found\n", _wnd, id);
    VK_ASSERT(btn != nullptr);
    _buttons.vec.push_back(btn);
}

void MessageHandler::AddContent(STR::ID text)
{
    _contents.vec.push_back(text);
}

obj_common* MessageHandler::GetComponent(int id)
{
    return Resource::Inst()->GetComponent(id);
}

obj_common* MessageHandler::GetStateComponent(int state, int id)
{
    return Resource::Inst()->GetStateComponent(state, id);
}

unsigned MessageHandler::GetActiveButtonsSize() const
{
    unsigned active = 0;
    for (const obj_button* btn : _buttons.vec)
        if (IsActive(btn))
            ++active;
    return active;
}

STR::ID MessageHandler::GetStringIdOfFocusedButton()
{
    unsigned index = _buttons.focused;
    // A hidden button may stand between shown ones: the focused one itself must be reachable.
    VK_ASSERT(index < GetButtonsSize() && IsActive(_buttons.vec[index]));
    // Object id equal to the index is the same object AddButton stored for that index, so its text
    // is the one UpdateButtonText last set.
    obj_button* btn = static_cast<obj_button*>(GetStateComponent(_wnd, static_cast<int>(index)));
    VK_ASSERT(btn != nullptr);
    VK_ASSERT((STR::ID)btn->text_id != STR::EMPTY);
    return static_cast<STR::ID>(btn->text_id);
}

void MessageHandler::SendMessage(int wnd, int cmd, int param1, int param2)
{
    UIQueue::Inst()->SendMessage(wnd, cmd, param1, param2, nullptr);
}

void MessageHandler::SetTimer(TIMER::ID tid, int ms)
{
    Singleton<UITimer>::Inst()->Set(_wnd, tid, ms);
}

void MessageHandler::KillTimer(TIMER::ID tid)
{
    Singleton<UITimer>::Inst()->Kill(_wnd, tid);
}

void MessageHandler::PreventGoingBackToLiveview()
{
    RunMode().resumeShowMenuTimer();
}

void MessageHandler::SetCaller(WND::ID wnd)
{
    for (WND::ID notKept : CALLERS_NOT_KEPT) {
        if (wnd == notKept) {
            // A refused window leaves the previous caller in place.
            Singleton<SDDebug>::Inst()->Print("WND:%d, caller:%d not set\n", _wnd, wnd);
            return;
        }
    }
    _caller = wnd;
}

void MessageHandler::OnPaint(ipc_msg_t& msg)
{
    // A non-zero param1 draws over the present screen; zero clears it first.
    Resource::Inst()->Draw(msg.param1 != 0);
}

void MessageHandler::OnClose(ipc_msg_t& msg)
{
    // Only the low 16 bits of param2 are logged; both params are passed on unchanged in a
    // CHANGE_PAGE to this same window.
    Singleton<SDDebug>::Inst()->Print("[MessageHandler::OnClose]param1:%d, param2:%d\n", msg.param1, msg.param2 & 0xFFFF);
    SendMessage(_wnd, WM::CHANGE_PAGE, msg.param1, msg.param2);
}

void MessageHandler::SetStartPage()
{
    // At least one text, and at least as many texts as buttons, so every button on the first page
    // gets a text: 3 buttons need 3 or more.
    VK_ASSERT(_contents.vec.size() != 0);
    if (_contents.vec.size() < _buttons.vec.size())
        Singleton<SDDebug>::Inst()->Print("[MessageHandler]wnd:%d contents:%u, buttons:%u\n", _wnd, GetContentsSize(), GetButtonsSize());
    VK_ASSERT(_contents.vec.size() >= _buttons.vec.size());
    _contents.startIndex = 0;
    UpdateButtonText();
}

void MessageHandler::ShowOnPage(int objectId, bool shown)
{
    // Objects the page lacks are skipped, so a page without images or sub-texts still works.
    obj_common* obj = GetStateComponent(_wnd, objectId);
    if (obj == nullptr)
        return;
    if (shown)
        obj->SetShow();
    else
        obj->SetHide();
}

void MessageHandler::UpdateButtonText()
{
    for (unsigned i = 0; i < _buttons.vec.size(); ++i) {
        // Button i shows text startIndex + i: with 3 buttons, 7 texts and startIndex 6, button 0
        // shows text 6 and buttons 1 and 2 are hidden.
        unsigned content = _contents.startIndex + i;
        bool shown = content < _contents.vec.size();
        obj_button* btn = _buttons.vec[i];
        if (shown) {
            btn->text_id = _contents.vec[content];
            btn->SetShow();
        } else {
            btn->SetHide();
        }
        // Each button's image and sub-text sit at fixed offsets from its index and follow its
        // visibility.
        ShowOnPage(IMG_OFFSET + static_cast<int>(i), shown);
        ShowOnPage(TXTSUB_OFFSET + static_cast<int>(i), shown);
    }
    UpdateSubText();
}

bool MessageHandler::HasMorePagesThanOne() const
{
    // One page holds as many texts as there are buttons.
    return _contents.vec.size() > _buttons.vec.size();
}

void MessageHandler::GoToNextPage()
{
    if (!HasMorePagesThanOne())
        return;
    // startIndex stays a multiple of the button count, since only SetStartPage and these two
    // paging methods change it.
    VK_ASSERT(_contents.startIndex % GetButtonsSize() == 0);
    _contents.startIndex += GetButtonsSize();
    // Past the last page wraps to the first: 3 buttons over 7 texts go 0, 3, 6, then back to 0.
    if (_contents.startIndex >= GetContentsSize())
        _contents.startIndex = 0;
    Singleton<SDDebug>::Inst()->Print("[MessageHandler]GoToNextPage();_contents.startIndex:%u\n", _contents.startIndex);
    UpdateButtonText();
}

void MessageHandler::GoToPrevPage()
{
    if (!HasMorePagesThanOne())
        return;
    VK_ASSERT(_contents.startIndex % GetButtonsSize() == 0);
    // From the first page it wraps to the last: with 7 texts over 3 buttons GetLastPage is 3, so
    // startIndex becomes 3 * (3 - 1) = 6.
    if (_contents.startIndex < GetButtonsSize())
        _contents.startIndex = GetButtonsSize() * (GetLastPage() - 1);
    else
        _contents.startIndex -= GetButtonsSize();
    Singleton<SDDebug>::Inst()->Print("[MessageHandler]GoToPrevPage();_contents.startIndex:%u\n", _contents.startIndex);
    UpdateButtonText();
}

unsigned MessageHandler::GetCurrentPages() const
{
    // Pages count from 1: startIndex 6 over 3 buttons is page 3.
    return GetButtonsSize() == 0 ? 1 : _contents.startIndex / GetButtonsSize() + 1;
}

unsigned MessageHandler::GetLastPage() const
{
    if (GetButtonsSize() == 0 || GetContentsSize() == 0)
        return 1;
    // The ceiling of texts over buttons: 7 texts over 3 buttons give 6 / 3 + 1 = 3, and 6 texts
    // give 5 / 3 + 1 = 2.
    return (GetContentsSize() - 1) / GetButtonsSize() + 1;
}

void MessageHandler::MoveFocus(unsigned to)
{
    _buttons.vec[_buttons.focused]->SetNormal();
    _buttons.focused = to;
    _buttons.vec[to]->SetFocus();
}

unsigned MessageHandler::LastActiveButton() const
{
    // Searches from the end; with no active button it returns 0, whether or not button 0 is shown.
    for (unsigned i = GetButtonsSize(); i-- > 0;)
        if (IsActive(_buttons.vec[i]))
            return i;
    return 0;
}

// Focus moves step over hidden buttons, which may stand between shown ones.
void MessageHandler::FocusPrevious()
{
    unsigned focused = _buttons.focused;
    _buttons.vec[focused]->SetNormal();
    do {
        // Stepping back from the first button turns the page backwards and lands on the last
        // active button of the page then shown.
        if (focused == 0) {
            GoToPrevPage();
            focused = LastActiveButton();
            break;
        }
        --focused;
    } while (!IsActive(_buttons.vec[focused]));
    _buttons.focused = focused;
    _buttons.vec[focused]->SetFocus();
}

void MessageHandler::FocusNext()
{
    unsigned focused = _buttons.focused;
    _buttons.vec[focused]->SetNormal();
    do {
        // From the last active button, focus wraps to button 0 and the page turns forward when
        // there is more than one.
        if (focused >= LastActiveButton()) {
            focused = 0;
            GoToNextPage();
            break;
        }
        ++focused;
    } while (!IsActive(_buttons.vec[focused]));
    _buttons.focused = focused;
    _buttons.vec[focused]->SetFocus();
}

void MessageHandler::PlayClick()
{
    Singleton<Sound>::Inst()->Play(Sound::button);
}

void MessageHandler::RepostTouchOfButton(unsigned index)
{
    int x = 0;
    int y = 0;
    // The button's top-left corner is posted as a new touch, so it goes through the same hit test
    // as a real one.
    if (GetButtonPosition(_buttons.vec, index, x, y))
        SendMessage(_wnd, WM::BUTTON, PARAM1::TOUCH, PackPoint(x, y));
}

void MessageHandler::OnButton(ipc_msg_t& msg)
{
    PreventGoingBackToLiveview();
    // A window without buttons ignores keys and touches, after the activity call above.
    if (_buttons.vec.empty()) {
        Singleton<SDDebug>::Inst()->Print("%s:%d - _buttons.size() == 0\n", detail::BaseName(__FILE__), __LINE__);
        return;
    }
    switch (msg.param1) {
    case PARAM1::KEY_UP:
    case PARAM1::KEY_DOWN:
        // A page of hidden buttons only has nowhere to move to.
        if (GetActiveButtonsSize() == 0)
            return;
        if (msg.param1 == PARAM1::KEY_UP)
            FocusPrevious();
        else
            FocusNext();
        // The new focus is drawn by a PAINT posted to this window, not drawn here.
        SendMessage(_wnd, WM::PAINT, 0, 0);
        PlayClick();
        break;
    case PARAM1::KEY_OK:
        if (_buttons.vec.at(_buttons.focused)->text_id != STR::MEMORY_SIZE)
            PlayClick();
        break;
    case PARAM1::KEY_MENU:
        // A MENU key sent with PARAM2::NO_SOUND stays silent.
        if (msg.param2 != PARAM2::NO_SOUND)
            PlayClick();
        break;
    case PARAM1::TOUCH: {
        // param2 carries the point as PackPoint packed it.
        int touched = GetTouchedButton(_buttons.vec, (msg.param2 >> 12) & 0xFFF, msg.param2 & 0xFFF);
        if (touched < 0) {
            Singleton<SDDebug>::Inst()->Print("MessageHandler::OnButton >>>> (touched < 0)\n");
            return;
        }
        MoveFocus(static_cast<unsigned>(touched));
        SendMessage(_wnd, WM::PAINT, 0, 0);
        // The touch focuses the button and posts KEY_OK with its object id, so the window handles
        // it as OK pressed on that button; that KEY_OK plays the click when it comes back through
        // OnButton.
        SendMessage(_wnd, WM::BUTTON, PARAM1::KEY_OK, _buttons.vec[touched]->id);
        break;
    }
    case PARAM1::TOUCH_DEBUG:
        RepostTouchOfButton(static_cast<unsigned>(msg.param2));
        break;
    default:
        break;
    }
}

void MessageHandler::OnButtonTouch(ipc_msg_t& msg)
{
    // Unlike OnButton, a touch here neither moves the focus nor repaints, and
    // PreventGoingBackToLiveview is not called.
    if (_buttons.vec.empty()) {
        Singleton<SDDebug>::Inst()->Print("%s:%d - _buttons.size() == 0\n", detail::BaseName(__FILE__), __LINE__);
        return;
    }
    switch (msg.param1) {
    case PARAM1::TOUCH: {
        int touched = GetTouchedButton(_buttons.vec, (msg.param2 >> 12) & 0xFFF, msg.param2 & 0xFFF);
        if (touched < 0) {
            Singleton<SDDebug>::Inst()->Print("touched = %d\n", touched);
            return;
        }
        SendMessage(_wnd, WM::BUTTON, PARAM1::KEY_OK, _buttons.vec[touched]->id);
        break;
    }
    case PARAM1::TOUCH_DEBUG:
        RepostTouchOfButton(static_cast<unsigned>(msg.param2));
        break;
    case PARAM1::KEY_OK:
        PlayClick();
        break;
    default:
        break;
    }
}

int MessageHandler::GetTouchedButton(const std::vector<obj_button*>& buttons, int x, int y)
{
    // Searched from the last button down, so where areas overlap the later button wins; hidden and
    // disabled buttons never match.
    for (int i = static_cast<int>(buttons.size()) - 1; i >= 0; --i) {
        const obj_button* btn = buttons[i];
        const Rect& a = btn->area;
        if (!btn->IsShown() || btn->status == obj_common::DISABLED)
            continue;
        // Right and bottom edges are exclusive: a button at x 10 with width 100 covers x 10 to
        // 109.
        if (x >= a.x && x < a.x + a.w && y >= a.y && y < a.y + a.h)
            return i;
    }
    return -1;
}

bool MessageHandler::GetButtonPosition(const std::vector<obj_button*>& buttons, unsigned index, int& x, int& y)
{
    if (index >= buttons.size())
        return false;
    const obj_button* btn = buttons[index];
    // Only a button both disabled and hidden is refused here; one that is only hidden still yields
    // its corner, and GetTouchedButton then skips it.
    if (btn->status == obj_common::DISABLED && !btn->IsShown())
        return false;
    x = btn->area.x;
    y = btn->area.y;
    return true;
}

} // namespace vk
