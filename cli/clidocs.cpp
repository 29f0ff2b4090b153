/*
 * Turns the option table and the example list into three texts held in memory: a bash script, a
 * zsh script and a roff section. Both completions walk OptionTable() in its order, take an
 * option's spellings from NamesOf and let its ValueKind decide what is offered for its value, so a
 * new kind needs a case in both switches. Quoted escapes for the shells and Roff for the manual
 * page. No state is kept between calls, so the three can be made in any order.
 */
#include "clidocs.h"

#include "cliargs.h"

#include <QByteArrayList>

#include <cctype>

namespace verbmill::cli {

namespace {

QByteArray LongName(const OptionSpec &option)
{
    return QByteArray("--") + option.name;
}

// The option's names, the short one first.
QByteArrayList NamesOf(const OptionSpec &option)
{
    QByteArrayList names;
    if (option.letter)
        names << QByteArray("-") + option.letter;
    names << LongName(option);
    return names;
}

// The help's first clause: enough to tell the option in a list.
QByteArray Summary(const OptionSpec &option)
{
    QByteArray summary(option.helpEn);
    // Each separator is looked for in what the earlier ones left: "skip links (a, b); slow"
    // becomes "skip links (a, b)" at "; " and then "skip links" at " (". A separator at position 0
    // is passed over, since cutting there would leave nothing.
    for (const char *end : {"; ", ": ", " (", ", "}) {
        const qsizetype at = summary.indexOf(end);
        if (at > 0)
            summary.truncate(at);
    }
    return summary;
}

// Text inside a single-quoted word of a shell.
QByteArray Quoted(QByteArray text)
{
    // A single-quoted word cannot hold a quote, so the word is closed, an escaped quote added and
    // the word reopened: it's becomes it'\''s.
    return text.replace('\'', "'\\''");
}

// Text of a man page's line: backslashes and dashes as roff wants them, no request at its start.
QByteArray Roff(const QByteArray &text)
{
    QByteArray roff;
    for (const char c : text) {
        if (c == '\\')
            roff += "\\e";
        else if (c == '-')
            roff += "\\-";
        else
            roff += c;
    }
    // Done after the loop, or the backslash of "\&" would itself be turned into "\e".
    if (roff.startsWith('.') || roff.startsWith('\''))
        roff.prepend("\\&");
    return roff;
}

} // namespace

QByteArray BashCompletion()
{
    // File and free-text options share one case arm per kind, while each choice option needs an
    // arm of its own for its word list. Flags get none, so the word after a flag is completed as
    // an option or a file.
    QByteArrayList files;
    QByteArrayList freeText;
    QByteArray choices;
    QByteArrayList all;
    for (const OptionSpec &option : OptionTable()) {
        const QByteArrayList names = NamesOf(option);
        all += names;
        switch (option.value) {
        case ValueKind::None:
            break;
        case ValueKind::File:
            files += names;
            break;
        case ValueKind::Text:
            freeText += names;
            break;
        case ValueKind::Choice:
            choices += "        " + names.join('|') + ")\n            COMPREPLY=($(compgen -W '"
                + Quoted(option.choices) + "' -- \"$cur\"))\n            return ;;\n";
            break;
        }
    }
    QByteArray script = "# bash completion for verbmill-cli, made from its option table\n"
                        "_verbmill_cli()\n"
                        "{\n"
                        "    local cur prev\n"
                        "    cur=${COMP_WORDS[COMP_CWORD]}\n"
                        "    prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                        "    case $prev in\n";
    // An arm without a pattern would be a syntax error in the script, so an empty list writes no
    // arm.
    if (!files.isEmpty()) {
        script += "        " + files.join('|')
            + ")\n            COMPREPLY=($(compgen -f -- \"$cur\"))\n            return ;;\n";
    }
    script += choices;
    if (!freeText.isEmpty())
        script += "        " + freeText.join('|') + ")\n            return ;;\n";
    script += "    esac\n"
              "    if [[ $cur == -* ]]; then\n"
              "        COMPREPLY=($(compgen -W '"
        + all.join(' ')
        + "' -- \"$cur\"))\n"
          "        return\n"
          "    fi\n"
          "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
          "}\n"
          "complete -o filenames -F _verbmill_cli verbmill-cli\n";
    return script;
}

QByteArray ZshCompletion()
{
    QByteArray script = "#compdef verbmill-cli\n"
                        "# zsh completion for verbmill-cli, made from its option table\n"
                        "\n"
                        "_arguments -s -S \\\n";
    for (const OptionSpec &option : OptionTable()) {
        const QByteArrayList names = NamesOf(option);
        // '(-x --name)'{-x,--name}'[...]...' for two names, '--name[...]...' for one; a
        // leading * for one that may come again, (- *) for one that goes alone.
        const QByteArray exclusion = option.alone ? QByteArray("(- *)")
            : names.size() > 1                    ? '(' + names.join(' ') + ')'
                                                  : QByteArray();
        const QByteArray repeat = option.repeatable ? QByteArray("*") : QByteArray();
        // With two names the braces stand outside the quotes, so that zsh expands them into one
        // spec per name. Both forms leave a single quote open, which the end of the loop closes.
        QByteArray entry = names.size() > 1
            ? "'" + exclusion + repeat + "'{" + names.join(',') + "}'"
            : "'" + exclusion + repeat + names.constFirst();
        QByteArray summary = Summary(option);
        // Backslashes go first, or those added before the brackets would be doubled.
        summary.replace('\\', "\\\\").replace('[', "\\[").replace(']', "\\]");
        entry += '[' + Quoted(summary) + ']';
        const QByteArray message = QByteArray(option.valueName ? option.valueName : "").toLower();
        switch (option.value) {
        case ValueKind::None:
            break;
        case ValueKind::File:
            entry += ':' + message + ":_files";
            break;
        case ValueKind::Text:
            entry += ':' + message;
            break;
        case ValueKind::Choice:
            // A colon separates the fields of an _arguments spec, so one inside a choice has to be
            // escaped.
            entry += ':' + message + ":(" + Quoted(QByteArray(option.choices).replace(':', "\\:"))
                + ')';
            break;
        }
        script += "  " + entry + "' \\\n";
    }
    // Every line before this one ends in a continuation backslash; this last spec has none and so
    // ends the command.
    return script + "  '*:file or folder:_files'\n";
}

QByteArray ManExamples()
{
    QByteArray roff = "[=EXAMPLES]\n";
    for (const CliExample &example : CliExamples()) {
        QByteArray what(example.whatEn);
        // The text must not be empty, as its first byte is written in place. The cast keeps a
        // negative char away from toupper, which is undefined for it.
        what[0] = char(std::toupper(static_cast<unsigned char>(what[0])));
        // Between .nf and .fi roff does not refill lines, so the command keeps its own line.
        roff += ".PP\n" + Roff(what) + ":\n.RS\n.nf\n" + Roff(example.commandEn) + "\n.fi\n.RE\n";
    }
    return roff;
}

} // namespace verbmill::cli
