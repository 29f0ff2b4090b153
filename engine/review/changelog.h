#pragma once

#include "verbmill/changes.h"

#include <mutex>
#include <vector>

namespace verbmill {

// The changes of one run, filled by its file steps, from more than one thread if need be.
class ChangeLog {
public:
    void add(FileChanges changes);
    // What was added, in plan order; the log is empty afterwards.
    std::vector<FileChanges> take();

private:
    std::mutex m_mutex; // guards m_files
    std::vector<FileChanges> m_files;
};

} // namespace verbmill
