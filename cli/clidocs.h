#pragma once

#include <QByteArray>

// What the build makes of the option table beside the program: the shells' completions and the
// manual page's examples (help2man makes the rest of the page from --help).
namespace verbmill::cli {

// The bash completion: the options after "-", each value as its kind wants (a file, one of the
// choices, nothing offered for free text), files otherwise.
QByteArray BashCompletion();
// The zsh completion, for _arguments: each option with the first clause of its help.
QByteArray ZshCompletion();
// The EXAMPLES section for help2man's --include: each example's command on a line of its own.
QByteArray ManExamples();

} // namespace verbmill::cli
