#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace verbmill {

// Counts the files of a folder's tree that a run with "Во вложенных папках" takes (the page
// list builder's walk, by the mask, without the backups the run leaves) on a thread of its
// own, so that the window tells the number before any run without waiting for the disk. A new
// count stops the one before it, whose number is never told.
class TreeCount : public QObject {
    Q_OBJECT
public:
    explicit TreeCount(QObject *parent = nullptr);
    // Stops the counts still going and waits for their threads.
    ~TreeCount() override;

    void start(const QString &folder, const QString &mask);
    // The count going is not told; nothing is until the next start.
    void stop();

    // For tests: called on the counting thread as the walk enters each folder.
    void setFolderHook(std::function<void(const std::string &path)> hook);

signals:
    void counted(int files);

private:
    struct Count;
    void told(const std::shared_ptr<Count> &count, int files);
    // Joins the threads that have ended.
    void reap();

    std::vector<std::shared_ptr<Count>> m_counts; // whose threads are not joined yet
    std::shared_ptr<Count> m_current; // the one to tell
    std::function<void(const std::string &)> m_folderHook;
};

} // namespace verbmill
