#include "pairsearch.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace verbmill {

struct CompiledPairs::Data {
    std::vector<QByteArray> searches;
    std::vector<QByteArray> replacements;
    // The pairs whose search starts with each byte, longest first.
    std::array<std::vector<int>, 256> byFirstByte;
};

namespace {

class SimplePairMatcher final : public PairMatcher {
public:
    explicit SimplePairMatcher(const CompiledPairs::Data &data)
        : m_data(data)
    {
    }

    FindOutcome find(QByteArrayView text, qsizetype from, qsizetype lastStart, bool afterEmpty,
        MatchSpan &match, FileProblem *error) override
    {
        static_cast<void>(afterEmpty); // a pair's search is never empty
        static_cast<void>(error);
        const qsizetype last = std::min(lastStart, text.size() - 1);
        for (qsizetype at = std::max<qsizetype>(from, 0); at <= last; ++at) {
            const auto &candidates = m_data.byFirstByte[static_cast<unsigned char>(text[at])];
            for (const int pair : candidates) {
                const QByteArray &search = m_data.searches[std::size_t(pair)];
                if (search.size() <= text.size() - at
                    && std::memcmp(text.data() + at, search.constData(), std::size_t(search.size()))
                        == 0) {
                    m_pair = pair;
                    match.begin = at;
                    match.end = at + search.size();
                    return FindOutcome::Found;
                }
            }
        }
        return FindOutcome::None;
    }

    QByteArrayView replacement(QByteArrayView text) override
    {
        static_cast<void>(text);
        return m_data.replacements[std::size_t(m_pair)];
    }

    int pair() const override { return m_pair; }

private:
    const CompiledPairs::Data &m_data;
    int m_pair = -1;
};

} // namespace

CompiledPairs::CompiledPairs()
    : d(std::make_unique<Data>())
{
}

CompiledPairs::~CompiledPairs() = default;

std::shared_ptr<const CompiledPairs> CompiledPairs::Compile(const std::vector<QByteArray> &searches,
    const std::vector<QByteArray> &replacements, const std::vector<bool> &searchable,
    const SearchOptions &options, const SingleByteTable *singleBytes, FileProblem *error)
{
    static_cast<void>(options);
    static_cast<void>(singleBytes);
    static_cast<void>(error);
    std::shared_ptr<CompiledPairs> made(new CompiledPairs);
    Data &d = *made->d;
    d.searches = searches;
    d.replacements = replacements;
    d.replacements.resize(searches.size());
    for (std::size_t i = 0; i < searches.size(); ++i) {
        const QByteArray &search = searches[i];
        // As the plain search: an empty text or one holding a break matches nowhere.
        if ((i < searchable.size() && !searchable[i]) || search.isEmpty() || search.contains('\r')
            || search.contains('\n'))
            continue;
        d.byFirstByte[static_cast<unsigned char>(search[0])].push_back(int(i));
    }
    for (auto &candidates : d.byFirstByte) {
        std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
            return d.searches[std::size_t(a)].size() > d.searches[std::size_t(b)].size();
        });
    }
    return made;
}

std::unique_ptr<PairMatcher> CompiledPairs::matcher() const
{
    return std::make_unique<SimplePairMatcher>(*d);
}

std::size_t CompiledPairs::memoryBytes() const
{
    std::size_t bytes = sizeof(Data);
    for (std::size_t i = 0; i < d->searches.size(); ++i)
        bytes += std::size_t(d->searches[i].capacity() + d->replacements[i].capacity())
            + 2 * sizeof(QByteArray);
    for (const auto &candidates : d->byFirstByte)
        bytes += candidates.capacity() * sizeof(int);
    return bytes;
}

} // namespace verbmill
