#pragma once
// A card that stops answering holds every call on it in the kernel until it
// answers, perhaps for ever. The phone link makes its calls on a medium here:
// each runs on one thread kept for that medium, and its caller waits a bound
// at most. While a call outlasts its caller's wait, no other is started on
// that medium: the next is refused at once. So a hung card holds one thread
// and what that one call took (its buffer, its descriptor), however many
// phones ask meanwhile, and holds nothing of the other medium's calls.

#include <functional>

namespace BmCardCall {

// The medium that records, and the backup card the phone formats and copies to.
enum Medium { Recording, Backup, MEDIA };

// Runs `call` on `medium`'s thread and waits until it ends, `waitMs` pass or `abandon` says the
// caller is no longer wanted (checked every 200 ms); whether it ended. What
// `call` touches must be its own (captured by value or shared): it may end
// long after its caller gave up.
bool Run(Medium medium, std::function<void()> call, int waitMs, const std::function<bool()>& abandon);

} // namespace BmCardCall
