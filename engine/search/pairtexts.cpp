#include "pairtexts.h"

#include "searchpattern.h"

#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>

#include <array>

namespace verbmill {

namespace {

// A single-byte encoding's bytes for each character it holds, made from its table once, so
// that a hundred thousand texts are not each given converters of their own. A character
// counts only where the converter's byte for it reads back as it, as in EncodeText.
class SingleByteEncoder {
public:
    bool make(const QByteArray &encoding, const SingleByteTable &table)
    {
        QStringEncoder encoder(encoding.constData(), QStringConverter::Flag::Stateless);
        QStringDecoder decoder(encoding.constData(), QStringConverter::Flag::Stateless);
        if (!encoder.isValid() || !decoder.isValid())
            return false;
        for (const char16_t c : table) {
            if (c == u'\uFFFD' || m_bytes.contains(c))
                continue;
            const QChar one(c);
            const QByteArray byte = encoder.encode(QStringView(&one, 1));
            if (byte.size() == 1 && !encoder.hasError()
                && QString(decoder.decode(byte)) == QStringView(&one, 1))
                m_bytes.insert(c, byte.front());
            encoder.resetState();
            decoder.resetState();
        }
        return true;
    }
    bool encode(const QString &text, QByteArray &bytes) const
    {
        bytes.resize(text.size());
        char *out = bytes.data();
        for (const QChar c : text) {
            const auto found = m_bytes.constFind(c.unicode());
            if (found == m_bytes.cend()) {
                bytes.clear();
                return false;
            }
            *out++ = *found;
        }
        return true;
    }

private:
    QHash<char16_t, char> m_bytes;
};

} // namespace

PairTexts::PairTexts(const std::vector<TextPair> &pairs, const SearchOptions &options)
    : m_pairs(pairs)
    , m_options(options)
{
    for (const TextPair &pair : pairs) {
        if (!IsPortableAscii(pair.search) || !IsPortableAscii(pair.replacement)) {
            m_ascii = false;
            break;
        }
    }
}

const EncodedTable &PairTexts::in(const QByteArray &encoding)
{
    // A file that needed no decision searches as UTF-8 does: one table for both.
    const bool utf8 = encoding.isEmpty() || KindOf(encoding) == EncodingKind::Utf8;
    const QByteArray key = utf8 ? QByteArray(kUtf8) : encoding;
    // Made under the lock: the workers that need the table first wait for it once.
    QMutexLocker lock(&m_mutex);
    std::unique_ptr<EncodedTable> &slot = m_byEncoding[key];
    if (slot)
        return *slot;
    auto table = std::make_unique<EncodedTable>();
    table->encoding = key;
    table->pairs = m_pairs.size();
    table->options = m_options;
    SingleByteTable characters {};
    SingleByteEncoder single;
    const bool singleBytes
        = !utf8 && DecodeSingleBytes(key, characters) && single.make(key, characters);
    if (!utf8 && !singleBytes) {
        // DecideEncoding gives no other kind; a converter missing here leaves the file as it is.
        table->error
            = FileProblem::WithDetail(ProblemKind::OptionsNotInEncoding, EncodingLabel(key));
        slot = std::move(table);
        return *slot;
    }
    const auto encode = [&](const QString &text, QByteArray &bytes) {
        return utf8 ? EncodeText(text, kUtf8, bytes) : single.encode(text, bytes);
    };
    const std::size_t count = m_pairs.size();
    table->searches.resize(count);
    table->replacements.resize(count);
    table->searchable.resize(count);
    table->replaceable.resize(count);
    for (std::size_t at = 0; at < count; ++at) {
        const TextPair &pair = m_pairs[at];
        const bool searchable = encode(pair.search, table->searches[at]);
        table->searchable[at] = searchable;
        if (!searchable && table->firstUnsearchable < 0)
            table->firstUnsearchable = std::ptrdiff_t(at);
        const bool replaceable = encode(pair.replacement, table->replacements[at]);
        table->replaceable[at] = replaceable;
        if (!replaceable) {
            // Its places are found and counted but keep their bytes: the file is refused
            // where one is.
            table->allReplaceable = false;
            table->replacements[at] = table->searches[at];
        }
    }
    table->compiled = CompiledPairs::Compile(table->searches, table->replacements,
        table->searchable, m_options, utf8 ? nullptr : &characters, &table->error);
    slot = std::move(table);
    return *slot;
}

PairMatcher &PairMatchers::of(const EncodedTable &table)
{
    for (const auto &[made, matcher] : m_made)
        if (made == &table)
            return *matcher;
    m_made.emplace_back(&table, table.compiled->matcher());
    return *m_made.back().second;
}

} // namespace verbmill
