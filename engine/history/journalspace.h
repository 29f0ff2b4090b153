#pragma once

#include "fileio.h"
#include "nativename.h"

#include <cstdint>

// What the journals' pruning asks of the system: the blocks a journal holds, the room of its
// file system, the lock of a sweep; one source per platform (LowerOwnPriority of
// verbmill/history.h is there too).
namespace verbmill {

// The most the journals may hold by default, however large their file system.
constexpr std::int64_t kJournalBytesCap = std::int64_t(1) << 30;
// Else this share of that file system, in percent, when it is smaller.
constexpr int kJournalBytesPercent = 5;

// The bytes a journal's folder alone holds: the blocks of each file in it that has no other
// link. An original that is still a live page's inode costs nothing more than the page.
std::int64_t JournalBytes(const NativePath &folder);
// kJournalBytesCap or kJournalBytesPercent of the file system holding root, whichever is
// smaller (the cap when the file system cannot be asked).
std::int64_t DefaultJournalBytes(const NativePath &root);

// Waits until no other sweep of root is under way, in any program, then keeps others out
// while handle stays open (released also when the process dies). False when root cannot be
// opened.
bool LockRootForSweep(const NativePath &root, io::Handle &handle);

} // namespace verbmill
