#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "app/scan_worker.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;

// The worker opens the cache at its default place, under HOME; this test
// points HOME at a folder of its own for the length of one scan.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home) {
        if (const char* old = std::getenv("HOME")) saved_ = old;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() { ::setenv("HOME", saved_.c_str(), 1); }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::string saved_;
};

TEST(ScanWorkerCache, CacheThatIsNotADatabaseFailsTheScan) {
    TempDir home;
    TempDir tree;
    tree.write("a.jpg", "x");
    const std::string cache = home.write(".tessaline/tessaline.db", std::string(2048, 'x'));

    std::mutex mutex;
    QStringList failures;
    int completions = 0;
    {
        ScopedHome scoped(home.path());
        ScanWorker worker(QStringList{QString::fromStdString(tree.path())}, ScanOptions{});
        // Direct connections: there is no event loop here, and the lists are
        // read only after the thread has ended.
        QObject::connect(&worker, &ScanWorker::scan_failed, &worker,
                         [&](const QString& text) {
                             std::lock_guard lock(mutex);
                             failures << text;
                         },
                         Qt::DirectConnection);
        QObject::connect(&worker, &ScanWorker::scan_completed, &worker,
                         [&](const ScanResult&) {
                             std::lock_guard lock(mutex);
                             ++completions;
                         },
                         Qt::DirectConnection);
        worker.start();
        ASSERT_TRUE(worker.wait(30000));
        // Orders the slots' writes before the reads below where
        // ThreadSanitizer can see it (QThread::wait uses Qt's own futex).
        std::lock_guard lock(mutex);
    }
    EXPECT_EQ(completions, 0);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(QString::fromStdString(cache))) << failures[0].toStdString();
    EXPECT_TRUE(failures[0].contains("not a database")) << failures[0].toStdString();
}

}  // namespace
}  // namespace tessaline
