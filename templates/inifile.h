#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// A small INI reader and writer that reads files the way the Windows profile functions
// (GetPrivateProfileString, WritePrivateProfileString) read them and keeps every byte it
// does not have to change.
//
// Reading rules (those of the Windows functions):
// - A line break is LF; a CR before it, like any blank (tab, LF, VT, FF, CR, space) at
//   either end of a line, a key or a value, is dropped.
// - A line whose first non-blank character is ";" is a comment. A line starting with "["
//   that holds a "]" is a section header; its name runs to the last "]". A line starting
//   with "[" without any "]" is an ordinary line.
// - Any other line holding "=" is a key line: the key is the text before its first "=",
//   the value the text after it. A line without "=" is not a key and is left alone.
// - One pair of matching quotes (" or ') around a value is removed; keys keep theirs.
// - Section and key names compare without regard to case (Unicode case folding). Only the
//   first section of a name counts, as with the Windows functions; a second section of
//   that name is neither read nor written. Within it the first key of a name wins, and
//   searchable names are listed once, in file order.
// - A UTF-8 byte order mark at the start of the file is skipped; a U+FEFF anywhere else
//   (a key or value starting with one, even on the first line after that mark) is text and
//   kept. A file that is valid UTF-8 (a new or an ASCII one too) is read as UTF-8; any
//   other as Windows-1251, the encoding a Russian Windows system writes it in. A write keeps
//   the file's encoding, and fails when a text has no form in it.
//
// Writing forms. A key or value is written plainly ("key=value") whenever the Windows rules
// give it back unchanged, so such files stay exactly as the Windows functions write them.
// Otherwise:
// - A value that would lose blanks at its ends or a pair of outer quotes is written between
//   double quotes with nothing escaped: « a » becomes «" a "», «"x"» becomes «""x""».
//   The Windows functions read these back right too.
// - What the Windows rules cannot hold at all (a line break; in a key also "=", blanks at
//   the ends, a leading ";" or "["), and a text whose plain or unescaped quoted form would
//   read as an escaped form (the key «" x"», the value « \n »), is written in the escaped
//   form: the text between double quotes with \\ for "\", \" for a quote, \r and \n for
//   CR and LF and, in keys only, \x3D for "=" (so the key still ends at the first "=").
// - A quoted text is taken as escaped only when it is exactly what this writer produces for
//   the text it decodes to (for a value, it must also hold a backslash). Every other quoted
//   text means what the Windows functions make of it: a quoted key stays as it stands, a
//   quoted value loses its outer quotes and keeps its backslashes. So files of older
//   versions read back as before: «"x"» is «x», «"C:\temp\"» is «C:\temp\», and
//   «"/a.htm"=…» has the key «"/a.htm"». The only old texts read differently are quoted
//   ones that happen to be exact escaped forms, such as a quoted value holding «\n»
//   («"C:\new"» reads as «C:», LF, «ew»).
// Blanks here are, for writing, any character up to code 32 and any Unicode space at an
// end, so that a reader with a wider idea of blanks still reads the file right.
//
// Every call reads the file afresh; nothing is cached.
namespace verbmill {

class IniFile {
public:
    explicit IniFile(QString fileName);

    const QString &fileName() const { return m_fileName; }

    // The key names of the section, in file order, each name once. A missing or unreadable
    // file or section gives an empty list.
    QStringList keys(const QString &section) const;
    // The value of the key, or the empty text when there is none (then *found is false).
    QString value(const QString &section, const QString &key, bool *found = nullptr) const;
    // Writes the key: replaces the value of the first key of that name in the section, or
    // appends a key line to the section, or the section with the key line to the file.
    // The file is replaced whole or not at all. False when the file cannot be read or
    // written, is read-only, or the key is empty; then *error names the file and the cause,
    // the system's reason where there is one.
    // *unholdable (when given) tells a failure because the file's encoding has no form for
    // some character of the section, key or value.
    bool setValue(const QString &section, const QString &key, const QString &value,
        QString *error = nullptr, bool *unholdable = nullptr);

    // Removes every line of the key (any case) from the section, each with its line break;
    // the rest of the file stays byte for byte. True when the key is gone (or was never
    // there); false, the file as it was, when it cannot be read or written (*error as for
    // setValue).
    bool removeKey(const QString &section, const QString &key, QString *error = nullptr);

    // The text forms of one key or value as they stand in a line, and back. A key line is
    // encodeKey(key) + "=" + encodeValue(value). encodeKey("") is empty: an empty key
    // cannot be stored.
    static QString encodeKey(const QString &key);
    static QString encodeValue(const QString &value);
    // token: the text before the first "=" (key) or after it (value), blanks trimmed.
    static QString decodeKey(QStringView token);
    static QString decodeValue(QStringView token);

private:
    QString m_fileName;
};

} // namespace verbmill
