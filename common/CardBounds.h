#pragma once
// How long the program waits for a card that may have stopped answering, in
// one place: a card that hangs holds every call on it in the kernel, and each
// of these is where a caller stops waiting and goes on without it. They add
// up along a chain of calls, so a change to one changes what the chains below
// come to. Every bound errs long: a card that answers, however slow, never
// meets one, and one met fails a working recording or loses log lines.

namespace CardBounds {

// Seconds of a sync: a slow card writes its whole cache back in seconds, a
// dozen at worst. Where the caller can wait that long (an unmount, the
// card's own checks).
constexpr int SYNC_MS = 12000;
// A sync on the main loop, which keys, the phone link and the way out share:
// held this long once by a card that does not answer, never for good.
constexpr int LOOP_SYNC_MS = 1000;

// The card log: what a caller waits for its writer to find the place or to
// write what it was handed (far less on a card that answers), and what the
// last blocks and their sync get on the way out.
constexpr int LOG_WRITE_MS = 2000;
constexpr int LOG_FINALIZE_MS = 4000;

// The engine's watch over each recording's muxer, checked once a second.
constexpr int TAKE_CHECK_MS = 1000;
// A muxer that takes no picture for this many checks while the camera goes
// on is stuck: a card that works holds it a GOP or a stalled write at most.
constexpr int MUXER_STUCK_CHECKS = 10;
// A naming (its claim and its sync) outlasting this many checks will not end.
constexpr int NAMING_STUCK_CHECKS = 30;
// An event, manual or parking recording holds its whole file in memory: a
// muxer a card holds costs it nothing more, up to the naming's bound.
constexpr int HELD_STUCK_CHECKS = NAMING_STUCK_CHECKS;

// The teardown after a file's end, in periods of a second each: waiting for
// the file to close (its index written) on a loaded machine, then, once the
// pipeline is asked down, for it to come down. A naming in progress holds
// the teardown up to NAMING_STUCK_CHECKS periods first.
constexpr int TEARDOWN_PERIODS = 5;
constexpr int STOP_MS = 2000;
// An ended file held whole in memory is never given up while the program
// runs: after this many periods the program is told, as of a failed write,
// and the file goes on waiting for the card. What a card that never answers
// holds is bounded by the program's way out (three write failures), one
// pipeline of each such type meanwhile.
constexpr int HELD_TOLD_PERIODS = HELD_STUCK_CHECKS;

// The card's checks at its insertion (its opening, its layout, the mount's
// reading of its folders), on a worker of their own: a full card of 1 TiB
// is checked in under a second; one silent this long is a card fault.
constexpr int INSERTION_ANSWER_MS = 10000;
// The main loop's look for the update file at ignition on: the card mounted
// at its second point and its top folder read. The mount of a card that
// answers takes up to 3 s on a busy machine; a look let go would miss the
// update, so the loop is held this long once by a card that does not answer.
constexpr int LOOP_CARD_LOOK_MS = 8000;
// One call of the phone link on the card (a file's status, its opening, one
// chunk read): a slow card under the recordings' writes reads a chunk in a
// second or two. Only the phone that asked waits.
constexpr int PHONE_CALL_MS = 10000;
// The player's pipeline coming down as playback closes: milliseconds on a
// card that answers; the menus wait no longer for one a card holds.
constexpr int PLAYER_STOP_MS = 3000;
// What the menus on the main loop ask of the backup card (its partition
// type, its folders, its room, its size): milliseconds on a card that
// answers. One silent this long is taken as absent, and the loop is held this
// long once by a card that does not answer: later questions are answered at
// once while the first is held.
constexpr int BACKUP_CARD_ANSWER_MS = 2000;
// The close of a window whose worker works on a backup medium (the copy,
// the backup format), for that worker to end: at once when it told the
// window it ended, else its pause of 2 s before its last report, or a
// file's copy or a format under way, which a card that does not answer holds
// for good; the worker is then let go and its work counts as failed.
constexpr int WORKER_CLOSE_MS = 3000;

// The way out at the third write error, before it stops the cameras (which
// feed a start that waits): an event, manual or parking file held in memory,
// or whose start waits behind one, is made if the card answers again. The
// wait goes on while the card lets one go on at least every
// WAY_OUT_SILENT_MS (a picture taken at once once it answers; a naming's
// claim; a teardown period), up to WAY_OUT_FILES_MS in
// all: the rest of a held file and a whole one after it, up to 15 s of it
// still to be captured, at a slow card's pace beside the loop's writes. A
// card that does not answer delays the way out by WAY_OUT_SILENT_MS.
constexpr int WAY_OUT_SILENT_MS = 10000;
constexpr int WAY_OUT_FILES_MS = 40000;

// What they come to, a card hung from the start of a chain:
// - a Normal recording: found stuck MUXER_STUCK_CHECKS s after its last
//   picture was taken, down or let go within STOP_MS: 12 s;
// - a Normal teardown: a naming held NAMING_STUCK_CHECKS periods, then
//   TEARDOWN_PERIODS, then STOP_MS: 37 s;
// - a held file's teardown: a naming held NAMING_STUCK_CHECKS periods, then
//   HELD_TOLD_PERIODS before the program is told: 60 s, and waiting on;
// - a naming on the recording's thread: its claim alone; the card's sync
//   after it runs on a thread of its own (SYNC_MS);
// - the way out: Normal found stuck three times over (a restart a second
//   after each), or a held file told and the starts that wait behind it;
//   then, while a held file is due, WAY_OUT_SILENT_MS for a card that stays
//   silent, WAY_OUT_FILES_MS at most for one that answers again, before the
//   cameras are stopped.
// A card that answers meets none of them: its longest wait ends first.
static_assert(SYNC_MS < NAMING_STUCK_CHECKS * TAKE_CHECK_MS, "a slow card's whole sync is no stuck naming");
static_assert(LOOP_SYNC_MS <= LOOP_CARD_LOOK_MS && LOOP_CARD_LOOK_MS < INSERTION_ANSWER_MS,
              "the main loop waits less than a worker it can let go");
static_assert(TAKE_CHECK_MS < WAY_OUT_SILENT_MS && WAY_OUT_SILENT_MS < WAY_OUT_FILES_MS,
              "a teardown period is no silent card");
static_assert(BACKUP_CARD_ANSWER_MS <= LOOP_CARD_LOOK_MS && WORKER_CLOSE_MS <= LOOP_CARD_LOOK_MS,
              "the menus hold the main loop no longer than its look at the card");
static_assert(LOOP_SYNC_MS <= SYNC_MS, "the more a waiter holds up, the shorter its wait");

} // namespace CardBounds
