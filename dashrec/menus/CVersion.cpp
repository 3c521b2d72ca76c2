/*
 * Builds a six-line read-only page showing the model and firmware version, storage size and wear,
 * recording and parking settings, and the safety database version. The constructor points each
 * label at its own `_label` buffer once, so later repaints only rewrite those buffers. OnInit
 * rebuilds every line from the preferences and devices before painting. Each line goes through
 * SetLine, which reports any text too long for a label. Enough touches on the page, with a card
 * present, lead to the format menu.
 */
#include "dashrec/menus/CVersion.h"

#include "dashrec/assist/SpeedCam.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/RunModeHooks.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/devices/Micom.h"
#include "dashrec/menus/EmmcInfo.h"
#include "dashrec/ui/Resource.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vk {

namespace {

const int PIECE_SIZE = 32;

const char* Text(int id)
{
    // Every visible string comes from the resource table by id.
    return Resource::Inst()->GetString(id);
}

// Formats one 32-character piece of a line.
void Piece(char (&piece)[PIECE_SIZE], const char* expr, const char* format, const char* a, const char* b)
{
    // snprintf returns the length it would have written, so 32 or more means the piece was cut to
    // 31 characters and `expr` is reported.
    if (std::snprintf(piece, sizeof(piece), format, a, b) >= static_cast<int>(sizeof(piece)))
        VK_ASSERT_REPORT(expr);
}

// The preference getters index these tables directly, so each table's order must match its
// preference's values.
const STR::ID VIDEO_SIZE_TEXT[] = { STR::WQHD, STR::FHD, STR::HD };
const STR::ID EV_TEXT[] = { STR::EV_1, STR::EV_2, STR::EV_3 };
const STR::ID TRUCK_VOLTAGE_TEXT[] = { STR::V22_0, STR::V23_6, STR::V24_0, STR::V24_4, STR::V24_8 };
const STR::ID CAR_VOLTAGE_TEXT[] = { STR::V11_0, STR::V11_8, STR::V12_0, STR::V12_2, STR::V12_4 };
const STR::ID TEMPERATURE_TEXT[] = { STR::T60, STR::T70, STR::T75, STR::T80 };
const STR::ID OFFTIMER_TEXT[] = { STR::H3, STR::H6, STR::H12, STR::H24, STR::H48 };

} // namespace

std::string ModelVersion()
{
    char line[2 * CVersion::STR_SIZE]; // longer than a page line, so that the page's check still sees an overlong one
    // The result has the form "name (version-micom suffix)", with the Micom's version number
    // between the two version parts.
    std::snprintf(line, sizeof(line), "%s (%s-%d%s)", Text(STR::MODEL_NAME), DASHREC_VERSION,
        Singleton<Micom>::Inst()->GetVersion(), DASHREC_VERSION_SUFFIX);
    return line;
}

CVersion::CVersion(WND::ID wnd) : SettingsWindow(wnd, "CVersion", { STR::HOME, STR::MENU_RETURN }, WATCHES_USB)
{
    // Labels are bound once here, so OnInit only has to refill `_label`.
    for (int line = 0; line < LINES; ++line) {
        obj_text* label = TextComponent(ID_LABEL + line);
        if (label == nullptr)
            VK_ASSERT_REPORT("label != nullptr");
        label->text_ptr = _label[line];
    }
}

void CVersion::OnInit(ipc_msg_t& msg)
{
    // `_caller` is the window that opened this page, taken from the message's first parameter.
    SetCaller(WND::ID(msg.param1));
    Log("OnInit, _caller:%d\n", _caller);
    // The card check takes three touches within one visit.
    _powerkey_count = 0;
    FillLines();
    Paint();
}

void CVersion::SetLine(int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf always terminates the buffer, and its return counts the characters that did not
    // fit.
    int n = std::vsnprintf(_label[line], STR_SIZE, format, args);
    va_end(args);
    if (n >= STR_SIZE) {
        // The report names the line that overflowed, e.g. "strlen(_label[4]) < STR_SIZE" for the
        // parking line.
        std::string expr = "strlen(_label[" + std::to_string(line) + "]) < STR_SIZE";
        VK_ASSERT_REPORT(expr.c_str());
    }
}

void CVersion::FillLines()
{
    SetLine(0, "%s", ModelVersion().c_str());
    StorageLine();
    ResolutionLine();
    ImageLine();
    ParkingLine();
    SetLine(5, "%s DB : %s", Text(STR::SAFETY), Singleton<SpeedCam>::Inst()->Version());
}

void CVersion::StorageLine()
{
    EmmcInfo emmc;
    const char* read = emmc.Size();
    char* end = nullptr;
    // strtol reads the leading number, so "120" gives 120, and `end` stays at `read` when there is
    // no digit.
    long size = std::strtol(read, &end, 10);
    // A size that could not be read ("N/A", "ERR") is shown as read, never as a class.
    const char* sizeClass = end == read ? read : size < 65 ? "64GB" : size <= 128 ? "128GB" : "256GB";
    unsigned life = emmc.LifeTimeDecimal();
    // A life value of 0 or 1 shows no wear ratio; for example, 3 shows "(3/LIFE_MAX)".
    if (life <= 1)
        SetLine(1, "eMMC : %s", sizeClass);
    else
        SetLine(1, "eMMC : %s (%d/%d)", sizeClass, static_cast<int>(life), static_cast<int>(EmmcInfo::LIFE_MAX));
}

void CVersion::ResolutionLine()
{
    bool longtime = Prefs()->GetLongTimeRecord() == RECORDING::LONGTIME_RECORD::ON;
    // Long-time recording forces the front camera to HD, whatever the video-size preference says.
    STR::ID front = longtime ? STR::HD : VIDEO_SIZE_TEXT[Prefs()->GetVideoSize()];
    char tmp1[PIECE_SIZE];
    char tmp2[PIECE_SIZE];
    Piece(tmp1, "strlen(tmp1) < sizeof(tmp1)", "%s : %s", Text(STR::FRONT_VIEW), Text(front));
    Piece(tmp2, "strlen(tmp2) < sizeof(tmp2)", "%s : %s", Text(STR::REAR_VIEW), Text(STR::FHD));
    SetLine(2, "%s, %s", tmp1, tmp2);
}

void CVersion::ImageLine()
{
    bool nightvision = Prefs()->GetNightvision() == RECORDING::NIGHTVISION::ON;
    char tmp1[PIECE_SIZE];
    char tmp2[PIECE_SIZE];
    Piece(tmp1, "strlen(tmp1) < sizeof(tmp1)", "%s : %s ", Text(STR::NIGHTVISION), Text(nightvision ? STR::ON : STR::OFF));
    Piece(tmp2, "strlen(tmp2) < sizeof(tmp2)", " %s : %s", Text(STR::EV), Text(EV_TEXT[Prefs()->GetEV()]));
    SetLine(3, "%s, %s", tmp1, tmp2);
}

void CVersion::ParkingLine()
{
    // Trucks and cars share one voltage preference index but use different voltage tables.
    const STR::ID* voltages = Singleton<Micom>::Inst()->IsTruck() ? TRUCK_VOLTAGE_TEXT : CAR_VOLTAGE_TEXT;
    SetLine(4, "%s : %s, %s, %s", Text(STR::PARKING_MODE), Text(voltages[Prefs()->GetVoltage()]),
        Text(TEMPERATURE_TEXT[Prefs()->GetTemperature()]), Text(OFFTIMER_TEXT[Prefs()->GetOffTimer()]));
}

void CVersion::OnButton(ipc_msg_t& msg)
{
    // The base class handles the button first, so the page's normal keys keep working.
    SettingsWindow::OnButton(msg);
    if (msg.param1 != PARAM1::TOUCH)
        return;
    // Touches anywhere on the page count towards the card check.
    ++_powerkey_count;
    // With no SD card, the count keeps growing, and each later touch tries again.
    if (_powerkey_count < FORMAT_TOUCHES || !RunMode().isSdCardOn())
        return;
    _powerkey_count = 0;
    // This creates an empty /tmp/verify file before the format menu opens.
    std::system("touch /tmp/verify");
    Close(WND::MENU_FORMAT);
}

} // namespace vk
