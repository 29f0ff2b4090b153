#pragma once

#include "verbmill/jobfeed.h"
#include "verbmill/jobs.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace verbmill {

// Entries appended by one thread while others read those appended before: nothing moves once
// it is in, so a reference to an entry stays good while more come. An entry is read only after
// its index was handed on under a lock (or another fence) that came after its append.
template <typename T>
class GrowingEntries {
public:
    static constexpr std::size_t kSegment = 4096;
    // Room for this many entries; more are refused (push() returns false).
    static constexpr std::size_t kMostSegments = std::size_t(1) << 16;

    GrowingEntries() { m_segments.reserve(kMostSegments); }
    std::size_t size() const { return m_size; }
    // Only by the one appending thread.
    bool push(T entry)
    {
        if (m_size % kSegment == 0) {
            if (m_segments.size() == kMostSegments)
                return false;
            m_segments.push_back(std::make_unique<T[]>(kSegment));
        }
        m_segments[m_size / kSegment][m_size % kSegment] = std::move(entry);
        ++m_size;
        return true;
    }
    // Only by the appending thread, for entries no other thread reads any more: the whole
    // segments below index go.
    void dropBelow(std::size_t index)
    {
        for (std::size_t segment = 0; (segment + 1) * kSegment <= index
             && segment < m_segments.size(); ++segment)
            m_segments[segment].reset();
    }
    const T &operator[](std::size_t index) const
    {
        return m_segments[index / kSegment][index % kSegment];
    }
    T &operator[](std::size_t index) { return m_segments[index / kSegment][index % kSegment]; }

private:
    // Reserved whole at the start: appending a segment never moves the others' pointers.
    std::vector<std::unique_ptr<T[]>> m_segments;
    std::size_t m_size = 0; // the appending thread's own count
};

// What the scheduler and the steps read of a run: a replace job, or an undo's files and texts
// with the journal it puts back. Made by ExecuteRun alone, from one of the two jobs, so that an
// undo never carries what only a replacement has. A run fed while it goes (JobFeed) holds
// every entry, the job's own first, in fed; the steps read entries through the functions
// below, whichever way the plan was made.
struct RunPlan : ReplaceJob {
    std::shared_ptr<const JournalRun> undo;
    std::shared_ptr<GrowingEntries<FedFile>> fed;
    // With fed: where the files still to come are, taken by the thread that hands them out.
    JobFeed *feed = nullptr;

    const NativePath &file(std::size_t index) const
    {
        return fed ? (*fed)[index].file : files[index];
    }
    // How the report names the entry: its name, else its path.
    const NativePath &name(std::size_t index) const
    {
        if (fed)
            return (*fed)[index].name.empty() ? (*fed)[index].file : (*fed)[index].name;
        return index < names.size() && !names[index].empty() ? names[index] : files[index];
    }
    // Where a walk found it; null where none did.
    const FolderIdentity *walked(std::size_t index) const
    {
        if (fed)
            return (*fed)[index].walked.set ? &(*fed)[index].walked : nullptr;
        return index < walkedFolders.size() && walkedFolders[index].set ? &walkedFolders[index]
                                                                        : nullptr;
    }
    bool isBackup(std::size_t index) const
    {
        return fed ? (*fed)[index].backup : index < backups.size() && backups[index];
    }
};

} // namespace verbmill
