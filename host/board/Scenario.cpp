/*
 * Parses a scenario's text into a list of events in time order. Each line that is not blank and
 * not a '#' comment is split into words, and ParseTime reads its time. The event name is then
 * looked up in EVENT_KINDS, whose parser checks the arguments and returns a closure that will
 * later change a BoardState. "await" lines get an `until` test instead, bound to one
 * RecordingWatch shared by the whole scenario, so each await needs a recording newer than the one
 * an earlier await saw. Parsing stops at the first bad line, reports its number in the error and
 * keeps no events.
 */
#include "host/board/Scenario.h"

#include "host/board/ProgramWatch.h"
#include "host/board/SensorEvents.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace board {

namespace {

using Words = std::vector<std::string>;
using Apply = std::function<void(BoardState&)>;
// Turns an event's arguments into its effect; false with the reason in `error`.
using EventParser = bool (*)(const Words& args, Apply& apply, std::string& error);

// A number directly followed by `unit`, as in "12.4V".
bool ParseQuantity(const std::string& word, const char* unit, double& value)
{
    const char* text = word.c_str();
    char* end = nullptr;
    // strtod must consume some text and leave exactly `unit` behind: "12.4V" gives 12.4 with "V"
    // left, so it is true. "12.4" leaves "" and "V" consumes nothing, so both are false, and so is
    // "12.4Vx".
    value = std::strtod(text, &end);
    return end != text && std::string(end) == unit;
}

// The two words one argument accepts; the first means true.
struct Toggle {
    const char* on;
    const char* off;
};

const Toggle ON_OFF = { "on", "off" };
const Toggle DOWN_UP = { "down", "up" };
const Toggle IN_OUT = { "in", "out" };
const Toggle MEDIA = { "sd", "internal" };

bool ParseSwitch(const Words& args, const Toggle& words, bool& value, std::string& error)
{
    if (args.empty() || (args[0] != words.on && args[0] != words.off)) {
        error = std::string("expected ") + words.on + " or " + words.off;
        return false;
    }
    // Only the first word is checked here; whether more words may follow is left to the caller.
    value = args[0] == words.on;
    return true;
}

// A switch word and nothing after it.
bool ParseOneWord(const Words& args, const Toggle& words, bool& value, std::string& error)
{
    if (!ParseSwitch(args, words, value, error))
        return false;
    if (args.size() != 1) {
        error = "expected one word";
        return false;
    }
    return true;
}

// "acc on [12.4V]", "acc off"
bool ParseAcc(const Words& args, Apply& apply, std::string& error)
{
    bool on = false;
    if (!ParseSwitch(args, ON_OFF, on, error))
        return false;
    double volts = 0;
    // A second word is allowed only after "on", and it must be volts. "acc on 12.4V" sets the
    // volts, while "acc off 12V" and "acc on 12.4" fail. Without a volts word the state's volts
    // stay as they were.
    bool withVolts = args.size() == 2 && on;
    if (args.size() > 2 || (args.size() == 2 && !(withVolts && ParseQuantity(args[1], "V", volts)))) {
        error = "expected acc on [volts V] or acc off";
        return false;
    }
    // Everything is captured by value, because the closure runs later, when the timeline reaches
    // the event.
    apply = [on, withVolts, volts](BoardState& s) {
        s.acc = on;
        if (withVolts)
            s.volts = static_cast<float>(volts);
        // With the ignition off the car stands.
        if (!on)
            s.sensors.gps.kmh = 0;
    };
    return true;
}

// One switch of the board: "powerkey down", "power off" (B+ cut), "card out".
template <bool BoardState::*Field, const Toggle& Choice>
bool ParseToggle(const Words& args, Apply& apply, std::string& error)
{
    // Field and Choice are template parameters rather than arguments. That makes each instance a
    // plain function that fits the EventParser pointer in EVENT_KINDS.
    bool on = false;
    if (!ParseOneWord(args, Choice, on, error))
        return false;
    apply = [on](BoardState& s) { s.*Field = on; };
    return true;
}

// "card in|out", or "card hangs" and "card answers": the card in the slot
// stops answering, then answers again.
bool ParseCard(const Words& args, Apply& apply, std::string& error)
{
    // "hangs" and "answers" count only as the sole word. Anything else goes to the in/out toggle,
    // so "card hangs now" fails with the in/out error.
    if (args.size() == 1 && (args[0] == "hangs" || args[0] == "answers")) {
        bool hangs = args[0] == "hangs";
        apply = [hangs](BoardState& s) { s.cardHangs = hangs; };
        return true;
    }
    return ParseToggle<&BoardState::card, IN_OUT>(args, apply, error);
}

// One measured value of the board: "voltage 11.8V", "temp 70C".
template <float BoardState::*Field, char Unit>
bool ParseReading(const Words& args, Apply& apply, std::string& error)
{
    // Turns the template's unit character into a C string for ParseQuantity: 'C' makes "temp 70C"
    // read 70.
    const char unit[] = { Unit, '\0' };
    double value = 0;
    if (args.size() != 1 || !ParseQuantity(args[0], unit, value)) {
        error = std::string("expected one value in ") + unit;
        return false;
    }
    apply = [value](BoardState& s) { s.*Field = static_cast<float>(value); };
    return true;
}

// "kill": the program is cut off at once, as by a power cut (SIGKILL).
bool ParseKill(const Words& args, Apply& apply, std::string& error)
{
    if (!args.empty()) {
        error = "expected kill alone";
        return false;
    }
    // A counter, not a flag: Outside::Apply sends one SIGKILL for each increment it has not yet
    // played. Two kill events at the same time therefore cut the program off twice.
    apply = [](BoardState& s) { ++s.kills; };
    return true;
}

// "storage sd|internal", "parking on|off": what the preferences in the EEPROM say.
template <std::string BoardState::*Field, const Toggle& Choices>
bool ParsePreference(const Words& args, Apply& apply, std::string& error)
{
    bool first = false;
    if (!ParseOneWord(args, Choices, first, error))
        return false;
    // The word itself is stored, because an empty string in the state means the preferences stay
    // as they are.
    std::string value = args[0];
    apply = [value](BoardState& s) { s.*Field = value; };
    return true;
}

struct EventKind {
    const char* name;
    EventParser parse;
};

// ParseLine scans these rows in order and takes the first exact name match, so a name listed twice
// would leave its later row unreachable.
const EventKind EVENT_KINDS[] = {
    { "acc", ParseAcc },
    { "voltage", ParseReading<&BoardState::volts, 'V'> },
    { "temp", ParseReading<&BoardState::celsius, 'C'> },
    { "powerkey", ParseToggle<&BoardState::powerKey, DOWN_UP> },
    { "power", ParseToggle<&BoardState::supply, ON_OFF> },
    { "card", ParseCard },
    { "kill", ParseKill },
    { "storage", ParsePreference<&BoardState::storage, MEDIA> },
    { "parking", ParsePreference<&BoardState::parking, ON_OFF> },
    { "gps", ParseGps },
    { "shock", ParseShock },
    { "tap", ParseTap },
    { "motion", ParseMotion },
};

bool ParseTime(const std::string& word, double& seconds)
{
    double ms = 0;
    if (ParseQuantity(word, "ms", ms)) {
        seconds = ms / 1000;
        // "500ms" gives 0.5 seconds. A negative time such as "-1s" is refused.
        return seconds >= 0;
    }
    return ParseQuantity(word, "s", seconds) && seconds >= 0;
}

// "await recording": what the timeline waits for; the awaits of one scenario share a watch.
bool ParseAwait(const Words& args, const std::shared_ptr<RecordingWatch>& watch, std::function<bool()>& until,
                std::string& error)
{
    if (args.size() != 1 || args[0] != "recording") {
        error = "expected await recording";
        return false;
    }
    // The closure holds the shared watch, which keeps it alive as long as any await event exists.
    until = [watch] { return watch->Met(); };
    return true;
}

bool ParseLine(const Words& words, const std::shared_ptr<RecordingWatch>& watch, ScenarioEvent& event,
               std::string& error)
{
    // words is never empty here, because Parse skips lines without words.
    if (!ParseTime(words[0], event.atSec)) {
        error = "bad time \"" + words[0] + "\"";
        return false;
    }
    if (words.size() < 2) {
        error = "no event";
        return false;
    }
    // An await event gets `until` and leaves `apply` empty.
    if (words[1] == "await")
        return ParseAwait(Words(words.begin() + 2, words.end()), watch, event.until, error);
    for (const EventKind& kind : EVENT_KINDS)
        if (words[1] == kind.name)
            return kind.parse(Words(words.begin() + 2, words.end()), event.apply, error);
    error = "unknown event \"" + words[1] + "\"";
    return false;
}

} // namespace

bool Scenario::Parse(const std::string& text, std::string& error)
{
    // Cleared first, so a second Parse replaces the events instead of adding to them.
    _events.clear();
    auto watch = std::make_shared<RecordingWatch>();
    std::istringstream lines(text);
    std::string line;
    // number counts every line, blank and comment lines included, so "line N" in an error matches
    // the text.
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream split(line);
        Words words;
        for (std::string word; split >> word;)
            words.push_back(word);
        // A word from >> is never empty, so [0] is valid. Leading spaces are dropped, so "  #
        // note" is skipped too.
        if (words.empty() || words[0][0] == '#')
            continue;
        ScenarioEvent event;
        event.line = number;
        event.text = line;
        std::string reason;
        if (!ParseLine(words, watch, event, reason)) {
            error = "line " + std::to_string(number) + ": " + reason;
            _events.clear();
            return false;
        }
        _events.push_back(event);
    }
    // A stable sort keeps events of the same time in written order: "0s acc on" stays before "0s
    // card out".
    std::stable_sort(_events.begin(), _events.end(),
                     [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.atSec < b.atSec; });
    return true;
}

} // namespace board
