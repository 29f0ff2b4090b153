// The search with options against PCRE2's own substitution: for any pattern, replacement and
// text that both accept, ReplaceMatches with the compiled search must give the bytes and the
// count of one pcre2_substitute() over the whole text; with whole words (whose wrapping of a
// pattern the reference does not copy) it must at least end well. Cancelled at the n-th
// replacement it must give nothing.
//
// Input: the options (a byte), n (0: never), the search and the replacement texts, then the
// text; in Windows-1251 byte mode when the options byte says so, checked for ending well only.

#include "cancelat.h"
#include "fuzzsupport.h"
#include "searchpattern.h"
#include "textreplace.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QByteArray>
#include <QUtf8StringView>
#include <QStringDecoder>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using namespace verbmill;
using namespace verbmill::fuzz;

namespace {

struct Outcome {
    QByteArray text;
    int count = 0;
};

std::optional<Outcome> Reference(const QByteArray &text, const QByteArray &search,
    const QByteArray &replacement, const SearchOptions &options)
{
    if (search.isEmpty() || (!options.regex && (search.contains('\r') || search.contains('\n'))))
        return Outcome {text, 0};
    if (!options.regex && search.contains("\\E"))
        return std::nullopt; // the quoting below cannot hold it
    const QByteArray pattern = options.regex ? search : "\\Q" + search + "\\E";
    std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_MULTILINE;
    if (options.ignoreCase)
        flags |= PCRE2_CASELESS;
    pcre2_compile_context *context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
    pcre2_set_bsr(context, PCRE2_BSR_ANYCRLF);
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.constData()),
        PCRE2_SIZE(pattern.size()), flags, &code, &offset, context);
    pcre2_compile_context_free(context);
    if (!re)
        return std::nullopt;
    // PCRE2's invalid-UTF mode puts empty matches in the wrong places next to an invalid
    // sequence ("^" over "\r\xbc\r\xbc": at offsets 0 and 2 interpreted, 0, 2 and 3 with
    // the JIT, where the lines start at 0, 1 and 3), so it is no reference there.
    std::uint32_t minLength = 0;
    pcre2_pattern_info(re, PCRE2_INFO_MINLENGTH, &minLength);
    if (minLength == 0 && !QUtf8StringView(text).isValidUtf8()) {
        pcre2_code_free(re);
        return std::nullopt;
    }
    pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
    const QByteArray rep = options.regex ? replacement : QByteArray(replacement).replace("$", "$$");
    static const char kNothing = 0;
    QByteArray out(text.size() * 8 + 4096, '\0');
    PCRE2_SIZE outSize = PCRE2_SIZE(out.size());
    const int n = pcre2_substitute(re,
        reinterpret_cast<PCRE2_SPTR>(text.isEmpty() ? &kNothing : text.constData()),
        PCRE2_SIZE(text.size()), 0, PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY, nullptr,
        nullptr, reinterpret_cast<PCRE2_SPTR>(rep.isEmpty() ? &kNothing : rep.constData()),
        PCRE2_SIZE(rep.size()), reinterpret_cast<PCRE2_UCHAR *>(out.data()), &outSize);
    pcre2_code_free(re);
    if (n < 0)
        return std::nullopt;
    out.truncate(qsizetype(outSize));
    return Outcome {out, n};
}

const SingleByteTable &Cp1251()
{
    static const SingleByteTable table = [] {
        SingleByteTable t {};
        QStringDecoder decoder("windows-1251", QStringConverter::Flag::Stateless);
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            const QString one = decoder.decode(QByteArrayView(&byte, 1));
            t[std::size_t(b)] = one.size() == 1 ? one.at(0).unicode() : u'\uFFFD';
        }
        return t;
    }();
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::uint8_t flags = input.ConsumeIntegral<std::uint8_t>();
    const int cancelAt = input.ConsumeIntegralInRange<int>(0, 8);
    const std::string search = input.ConsumeRandomLengthString(48);
    const std::string replacement = input.ConsumeRandomLengthString(32);
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray text(rest.data(), qsizetype(rest.size()));
    const SearchOptions options {(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
    const bool singleByte = (flags & 8) != 0;
    const QByteArray pattern(search.data(), qsizetype(search.size()));
    const QByteArray rep(replacement.data(), qsizetype(replacement.size()));

    QString error;
    const auto compiled
        = CompiledSearch::Compile(pattern, rep, options, singleByte ? &Cp1251() : nullptr, &error);
    if (!compiled)
        return 0;
    const auto matcher = compiled->matcher();
    RewrittenText rewritten;
    int count = 0;
    CancelAt hooks(cancelAt);
    const RewriteOutcome outcome = ReplaceMatches(text, *matcher, hooks, count, rewritten, &error);
    if (outcome != RewriteOutcome::Done) {
        Require(rewritten.isEmpty(), "a cancelled or failed rewrite gives nothing");
        Require(outcome == RewriteOutcome::Failed || (cancelAt > 0 && count == cancelAt),
            "a cancel comes only at the asked replacement");
        return 0;
    }
    const QByteArray result = count == 0 ? text : rewritten.join(text);
    Require(count == 0 || !rewritten.isEmpty() || result.isEmpty(),
        "a rewrite with replacements has its pieces");
    if (singleByte || options.wholeWord || cancelAt > 0)
        return 0;
    const auto reference = Reference(text, pattern, rep, options);
    if (!reference)
        return 0;
    Require(reference->count == count, "the count of the reference");
    Require(reference->text == result, "the bytes of the reference");
    return 0;
}
