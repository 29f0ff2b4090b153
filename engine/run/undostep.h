#pragma once

#include "runcontext.h"

#include <QString>

#include <cstddef>

namespace verbmill {

// The reasons an undo leaves a file as it is.
QString ChangedAfterRunText();
QString DeletedAfterRunText();
// The note of a file put back without a record in the undo's own journal (why: reason).
QString UndoNotKeptText(const QString &reason);

// The backup the undone run made of the file goes with the run, if it is still the file the
// run made: its inode (not its device, which a file system mounted again may change), size and
// time. A backup that was there before the run, or one made since, stays.
void RemoveMadeBackup(const JournalEntry &entry);

// One file of an undo: the plan's file at index gets back the original the undone run's
// journal kept for it, atomically with its owner, mode, times and attributes (in place where
// a new file could not stand for it), but only while it still holds exactly what that run
// wrote; otherwise it gets a row that says why and is left alone. What it held goes into the
// undo's own journal first.
StepOutcome RestoreFile(std::size_t index, RunContext &context);

} // namespace verbmill
