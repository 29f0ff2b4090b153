#pragma once

#include "verbmill/problem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMutex>
#include <QString>

#include <array>
#include <map>
#include <memory>

namespace verbmill {

// Encodings are named by the name Qt's converters give them (`QStringEncoder::name()`):
// "UTF-8", "windows-1251", "KOI8-R", "IBM866", "ISO-8859-5".
inline constexpr const char *kUtf8 = "UTF-8";
inline constexpr const char *kDefaultFallback = "windows-1251";

// How a run may work on a file in an encoding: its texts become bytes and the run replaces
// bytes, so only encodings where every ASCII byte stands for its own character alone, and a
// found sequence cannot start inside another character, qualify.
enum class EncodingKind {
    Unusable, // unknown, or multi-byte other than UTF-8 (a match could start mid-character)
    Utf8,
    SingleByte,
};

EncodingKind KindOf(QByteArrayView name);
// The converter's own name for a name or alias ("cp866" gives "IBM866"); empty when the
// name is unknown or its encoding unusable.
QByteArray CanonicalEncoding(QByteArrayView name);
// The name a person knows an encoding by: "Windows-1251", "CP866"; others as Qt names them.
QString EncodingLabel(QByteArrayView canonical);
// The usable encodings this system offers, most used for Cyrillic first: UTF-8,
// Windows-1251, KOI8-R, CP866, ISO-8859-5, then the others; canonical names.
QList<QByteArray> OfferedEncodings();

// What the user chose for a run's files: a fixed encoding, or a decision per file with a
// legacy fallback for files that show nothing better. A name that is unknown here or not
// usable stays as given, and every file that would need it is refused with the reason.
struct EncodingChoice {
    QByteArray fixed; // canonical; empty for a decision per file
    QByteArray fallback = kDefaultFallback; // canonical; used when deciding per file

    bool perFile() const { return fixed.isEmpty(); }
    static EncodingChoice Fixed(QByteArrayView name);
    static EncodingChoice Auto(QByteArrayView fallback = kDefaultFallback);
};

// What the first bytes of a file say about how it is written.
enum class ByteOrderMark { None, Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE };
ByteOrderMark MarkOf(QByteArrayView content);
QByteArray MarkName(ByteOrderMark mark); // "UTF-16LE" and the like; empty for None

enum class Utf8Shape {
    Ascii, // no byte above 0x7F
    Utf8, // well-formed UTF-8 with at least one sequence above ASCII
    Invalid, // some byte sequence is not well-formed UTF-8
};
Utf8Shape ShapeOf(QByteArrayView bytes);

// The charset a document declares in its first 1024 bytes: `<meta charset=...>`,
// `content="...; charset=..."`, CSS `@charset "..."` or an XML declaration's `encoding=`;
// as written, empty when none.
QByteArray DeclaredCharset(QByteArrayView content);

// One file's encoding, decided from its bytes.
struct FileEncoding {
    QByteArray name; // canonical; empty when no decision was made or none is usable
    // Why the file is not worked on (a UTF-16 file, an unusable declared charset); empty
    // when it is.
    FileProblem refusal;
};

// For a fixed choice, that encoding. Per file: a UTF-8 byte order mark, or valid UTF-8 with
// a non-ASCII sequence, gives UTF-8; else a usable declared charset; else the fallback. A
// pure ASCII file gets no name: texts that are not ASCII cannot be in it in any encoding.
// Files with a UTF-16 or UTF-32 mark, and files declaring an encoding the run cannot work
// in, are refused: their bytes are not a text of single bytes or UTF-8.
FileEncoding DecideEncoding(QByteArrayView content, const EncodingChoice &choice);

// The text in an encoding; false when some character of it has no form there (then bytes
// is left empty). A character that would only come back as another (a best fit) counts as
// having none.
bool EncodeText(const QString &text, QByteArrayView encoding, QByteArray &bytes);
// The character of each byte of a single-byte encoding; U+FFFD where a byte stands for
// none. False for any other encoding.
bool DecodeSingleBytes(QByteArrayView encoding, std::array<char16_t, 256> &table);
// Whether the text is ASCII that every usable encoding writes as itself (all of ASCII but
// three control characters some IBM code pages move).
bool IsPortableAscii(const QString &text);

// A run's search and replacement texts in one encoding.
struct EncodedPair {
    QByteArray encoding;
    QByteArray search;
    QByteArray replacement;
    bool searchFits = true;
    bool replacementFits = true;
};

// The run's texts in each encoding its files need, each made once; safe to use from several
// threads at once. A reference it gives stays valid as long as the object.
class EncodedTexts {
public:
    EncodedTexts(const QString &search, const QString &replacement);
    EncodedTexts(const EncodedTexts &) = delete;
    EncodedTexts &operator=(const EncodedTexts &) = delete;

    // Both texts are portable ASCII: they have the same bytes in every usable encoding.
    bool ascii() const { return m_ascii; }
    // The texts as UTF-8, which is also their form in every encoding when they are ASCII.
    const EncodedPair &utf8() const { return *m_utf8; }
    const EncodedPair &in(const QByteArray &encoding) const;

private:
    QString m_search;
    QString m_replacement;
    bool m_ascii = false;
    std::unique_ptr<EncodedPair> m_utf8;
    mutable QMutex m_mutex;
    mutable std::map<QByteArray, std::unique_ptr<EncodedPair>> m_byEncoding; // guarded by m_mutex
};

} // namespace verbmill
