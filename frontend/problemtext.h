#pragma once

#include "language.h"
#include "verbmill/problem.h"
#include "verbmill/report.h"

#include <QString>

// The words of every problem the engine, its file layer and the front ends report: the one
// place they are made, in each front end's language.
namespace verbmill {

// The problem in language; empty for no problem. A cause is worded as its problem is.
QString Describe(const FileProblem &problem, Language language);

// What a row's note says in language: its failure; else the encoding the texts were given in
// (its common label) and its remark, "; " between.
QString NoteOf(const ReportRow &row, Language language);

// The Russian words of the common errno values (the C library's own Russian texts, so that a
// system with the Russian locale installed and one without say the same); empty for a value
// the table does not hold.
QString RussianErrnoText(int errnoValue);

} // namespace verbmill
