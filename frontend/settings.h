#pragma once

#include "verbmill/history.h"
#include "verbmill/matcher.h"

#include <QByteArray>
#include <QString>

// Every key of Verbmill.ini a front end reads or writes, besides the templates (templates/):
// read from the file at each call and written straight to it, so two front ends open at once
// see each other's choices at their next read.
namespace verbmill {

class Settings {
public:
    // fileName as SettingsFilePath gives it.
    explicit Settings(QString fileName);

    const QString &fileName() const { return m_fileName; }

    // [Options], each option under its word (kSearchOptionNames) as 1 or 0: the search options
    // the window starts with.
    SearchOptions searchOptions() const;
    // False when the file cannot be written; the options are then kept up to the first that
    // failed.
    bool setSearchOptions(const SearchOptions &options) const;
    // [Options] Recursive=1: the window's runs over the files of the shown folder's tree.
    bool recursive() const;
    bool setRecursive(bool recursive) const;

    // [Encoding] Files=: the canonical name of a fixed encoding; empty for Auto (also for a
    // missing key or a name this system does not know).
    QByteArray filesEncoding() const;
    // Empty for Auto.
    bool setFilesEncoding(const QByteArray &canonical) const;
    // [Encoding] Fallback=: the single-byte encoding Auto falls back to; Windows-1251 when the
    // key is missing or names no single-byte encoding.
    QByteArray fallbackEncoding() const;

    // [Undo] Kept= and MaxSize=: how much of the journal is kept.
    JournalLimits journalLimits() const;

private:
    QString m_fileName;
};

} // namespace verbmill
