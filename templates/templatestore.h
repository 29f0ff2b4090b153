#pragma once

#include "verbmill/matcher.h"

#include <QString>
#include <QStringList>

namespace verbmill {

// The store of search/replacement pairs: section "ReplaceShablon" of an INI file. Every
// read and write goes straight to the file.
class TemplateStore {
public:
    explicit TemplateStore(QString fileName);

    const QString &fileName() const { return m_fileName; }

    // The stored search texts, in file order.
    QStringList searchTexts() const;
    // The replacement stored for the search text (keys compare without regard to case),
    // or the empty text when there is none.
    QString replacementFor(const QString &searchText) const;
    // Stores the pair, replacing the value of an existing key of that name. False when the
    // file cannot be written (or the search text is empty, which cannot be a key); the file
    // then stays as it was. *error is then "Unable to write to <full file name>", the message
    // the window shows (with the cause on a line of its own when the file's encoding cannot
    // hold the pair), and *reason the INI file's cause: the file and the system's reason.
    // Either may be null.
    bool save(const QString &searchText, const QString &replacement, QString *error,
        QString *reason = nullptr);

    // A template's options, kept apart in section "ReplaceShablonOptions" under the same key
    // (any case), so that "ReplaceShablon" keeps its plain form and older files read as
    // before: the options' words (kSearchOptionNames), comma-separated. None when the key
    // has no entry there.
    SearchOptions optionsFor(const QString &searchText) const;
    // Stores the options of a saved pair; a pair without options gets an entry only to clear
    // one it had. Failures as for save().
    bool saveOptions(const QString &searchText, const SearchOptions &options, QString *error,
        QString *reason = nullptr);

    // Deletes the template (any case) with its options. False when the file cannot be
    // written; *error is then the message the window shows, with the cause.
    bool remove(const QString &searchText, QString *error);

    // True when nothing is left after removing leading and trailing codes 0 to 32.
    static bool isBlank(const QString &text);

private:
    QString m_fileName;
};

} // namespace verbmill
