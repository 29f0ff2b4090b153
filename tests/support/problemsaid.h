#pragma once

#include "problemtext.h"
#include "verbmill/problem.h"

#include <QString>

// A problem as the window's rows word it: tests compare the words a user reads.
inline QString Said(const verbmill::FileProblem &problem)
{
    return verbmill::Describe(problem, verbmill::Language::Russian);
}

namespace verbmill {

// What QCOMPARE prints of a problem: its code and its Russian words.
inline char *toString(const FileProblem &problem)
{
    return qstrdup(
        (QByteArray(ProblemCode(problem)) + ": " + Describe(problem, Language::Russian).toUtf8())
            .constData());
}

} // namespace verbmill
