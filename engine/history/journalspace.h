#pragma once

#include "fileio.h"
#include "nativename.h"

// The system's part of the journal's pruning (JournalBytes, DefaultJournalBytes and
// LowerOwnPriority of journalprune.h are the rest); one source per platform.
namespace verbmill {

// Waits until no other sweep of root is under way, in any program, then keeps others out
// while handle stays open (released also when the process dies). False when root cannot be
// opened.
bool LockRootForSweep(const NativePath &root, io::Handle &handle);

} // namespace verbmill
