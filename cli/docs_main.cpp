// Made at build time, not installed: writes into FOLDER what the packaging takes from the option
// table, so the completions and the manual page's examples cannot drift from the program.
#include "clidocs.h"

#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("usage: verbmill-cli-docs FOLDER\n", stderr);
        return 2;
    }
    const QDir folder(QFile::decodeName(argv[1]));
    const std::pair<const char *, QByteArray> outputs[] = {
        {"verbmill-cli.bash", verbmill::cli::BashCompletion()},
        {"_verbmill-cli", verbmill::cli::ZshCompletion()},
        {"verbmill-cli-examples.h2m", verbmill::cli::ManExamples()},
    };
    for (const auto &[name, text] : outputs) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(text) != text.size() || !file.flush()) {
            std::fprintf(stderr, "verbmill-cli-docs: %s: %s\n", qPrintable(file.fileName()),
                qPrintable(file.errorString()));
            return 1;
        }
    }
    return 0;
}
