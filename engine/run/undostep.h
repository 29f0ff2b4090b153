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

// One file of an undo: the plan's file at index gets back the original the undone run's
// journal kept for it, atomically with its owner, mode, times and attributes (in place where
// a new file could not stand for it), but only while it still holds exactly what that run
// wrote; otherwise it gets a row that says why and is left alone. What it held goes into the
// undo's own journal first.
StepOutcome RestoreFile(std::size_t index, RunContext &context);

} // namespace verbmill
