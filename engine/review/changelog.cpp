/*
 * Gathers per-file changes under a mutex and hands them over in one batch sorted by index.
 */
#include "changelog.h"

#include <algorithm>

namespace verbmill {

void ChangeLog::add(FileChanges changes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_files.push_back(std::move(changes));
}

std::vector<FileChanges> ChangeLog::take()
{
    std::vector<FileChanges> files;
    {
        // Held only for the swap, so the sort below never blocks add().
        const std::lock_guard<std::mutex> lock(m_mutex);
        files.swap(m_files);
    }
    std::sort(files.begin(), files.end(),
        [](const FileChanges &a, const FileChanges &b) { return a.index < b.index; });
    return files;
}

} // namespace verbmill
