#include "treecount.h"

#include "nativename.h"
#include "jobbuilder.h"
#include "pagelist.h"
#include "verbmill/jobs.h"

#include <QMetaObject>

#include <atomic>
#include <thread>
#include <utility>

namespace verbmill {

struct TreeCount::Count {
    std::atomic<bool> stop {false};
    std::atomic<bool> ended {false};
    std::thread thread;
};

TreeCount::TreeCount(QObject *parent)
    : QObject(parent)
{
}

TreeCount::~TreeCount()
{
    // A walk checks its stop after every file and folder: the threads end soon.
    for (const std::shared_ptr<Count> &count : m_counts) {
        count->stop = true;
        count->thread.join();
    }
}

void TreeCount::setFolderHook(std::function<void(const std::string &path)> hook)
{
    m_folderHook = std::move(hook);
}

void TreeCount::start(const QString &folder, const QString &mask)
{
    stop();
    reap();
    auto count = std::make_shared<Count>();
    WalkHooks hooks;
    hooks.currentMask = [mask] { return mask; };
    hooks.stopRequested = [stop = &count->stop] { return stop->load(); };
    if (m_folderHook) {
        hooks.folderEntered = [hook = m_folderHook](const std::string &path, std::uint64_t,
                                  std::uint64_t) { hook(path); };
    }
    // The thread holds its own share of the count; the object outlives it (see the destructor).
    count->thread
        = std::thread([this, count, hooks = std::move(hooks), root = PathFromQString(folder)] {
              std::vector<NativePath> files;
              CollectFiles(root, hooks, files);
              if (!count->stop) {
                  // What the run would take of them: the backups it leaves are not counted.
                  const int found = RunTotalOf(TreeJob(ReplaceJob {}, root, std::move(files)));
                  QMetaObject::invokeMethod(
                      this, [this, count, found] { told(count, found); }, Qt::QueuedConnection);
              }
              count->ended = true;
          });
    m_counts.push_back(count);
    m_current = std::move(count);
}

void TreeCount::stop()
{
    if (m_current)
        m_current->stop = true;
    m_current.reset();
}

void TreeCount::told(const std::shared_ptr<Count> &count, int files)
{
    reap();
    // A count stopped after its walk had ended is not told either.
    if (count != m_current || count->stop)
        return;
    m_current.reset();
    emit counted(files);
}

void TreeCount::reap()
{
    std::erase_if(m_counts, [](const std::shared_ptr<Count> &count) {
        if (!count->ended)
            return false;
        count->thread.join();
        return true;
    });
}

} // namespace verbmill
