#pragma once

#include "verbmill/problem.h"
#include "nativename.h"
#include "verbmill/changes.h"
#include "verbmill/matcher.h"
#include "verbmill/jobs.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <vector>

namespace verbmill {

// Whether the window's texts make a usable search with these options, checked as UTF-8
// before a run starts; *error gives the reason with the offset (in characters) where it was
// found.
bool CheckSearch(const QString &search, const QString &replacement, const SearchOptions &options,
    FileProblem *error);
// The same for a job, as a run checks it before it reads a file: its table (CheckPairs) when
// it has one, else its texts.
bool CheckSearch(const ReplaceJob &job, FileProblem *error);

// What a replace job's search replaces in a file's bytes, found as the job's file step finds
// it: the same texts in the file's encoding, the same matcher, the same start after a byte
// order mark. For a front end that finds a file's changes again later (a review, the filter). One
// thread at a time.
class JobSearch {
public:
    explicit JobSearch(const ReplaceJob &job);
    ~JobSearch();
    JobSearch(const JobSearch &) = delete;
    JobSearch &operator=(const JobSearch &) = delete;

    // The replacements in text, the bytes of a file that the run took in encoding (as its row
    // gives it: empty for UTF-8 or a file of ASCII alone), in text order; their new bytes stay
    // valid until the next call. False with the reason where the search cannot be made in
    // that encoding or gives up on the text.
    bool replacementsIn(QByteArrayView text, const QByteArray &encoding,
        std::vector<Replacement> &replacements, FileProblem *error);

private:
    struct Data;
    std::unique_ptr<Data> d;
};

// The lines a review shows of a file's changes, with the lines around them, rebuilt from the
// file by the job's search: only while the file still holds the bytes the changes were found
// in (their digest) and the search finds them where they were kept; false with the reason
// otherwise.
bool ShowChanges(const NativePath &file, const FileChanges &changes, JobSearch &search,
    ShownChanges &shown, FileProblem *error);

// A regular file's bytes, as a run reads them: never through a FIFO or a device, which are
// refused with the reason.
bool ReadFileBytes(const NativePath &file, QByteArray &bytes, FileProblem *error);

} // namespace verbmill
