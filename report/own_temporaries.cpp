/*
 * Names, records and removes the temporary files and folders a run writes. Each name holds a fixed
 * prefix, a host tag and the process id. From that, removeStaleTemporaries() can pick out
 * leftovers of dead processes on the same machine. A mutex-guarded registry, never destroyed,
 * tracks the live temporaries through createTemporary() and forgetTemporary(). A dedicated signal
 * thread clears it with removeRegisteredTemporaries() and then ends the process by the same
 * signal. Once cleared, the registry is closed, and any later createTemporary() blocks until the
 * process ends.
 */
#include "own_temporaries.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace report {

namespace {

const QByteArray kPrefix = QByteArrayLiteral(".skotula-");

// The machine's name as letters and digits alone, so that the dashes
// around it part the name's fields.
const QByteArray& hostTag()
{
    // Keeps only ASCII letters and digits, up to 64, so the tag never holds a dash. Falls back to
    // "host" when gethostname fails or nothing is left. Passing one byte less than the buffer
    // keeps the zeroed last byte as a terminator even if the name is cut.
    static const QByteArray tag = [] {
        char name[256] = {};
        QByteArray kept;
        if (::gethostname(name, sizeof name - 1) == 0)
            for (const char* c = name; *c; ++c)
                if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))
                    kept += *c;
        return kept.isEmpty() ? QByteArrayLiteral("host") : kept.left(64);
    }();
    return tag;
}

void removePath(const QByteArray& path)
{
    // Uses lstat, so a symbolic link is unlinked rather than followed into a folder. A path that
    // no longer exists is ignored.
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode))
        QDir(QFile::decodeName(path)).removeRecursively();
    else
        ::unlink(path.constData());
}

struct Registry {
    std::mutex mutex;
    std::set<QByteArray> paths;
    bool closed = false;
};

Registry& registry()
{
    static Registry* r = new Registry; // never destroyed: a signal may come during exit
    return *r;
}

} // namespace

QByteArray ownTemporaryName(const QByteArray& folder, const char* suffix)
{
    // Each thread seeds its own generator, so concurrent calls share no state. The random part is
    // written in base 36.
    thread_local std::mt19937_64 random{std::random_device{}()};
    return folder + '/' + kPrefix + hostTag() + '-' + QByteArray::number(qint64(::getpid())) + '-'
           + QByteArray::number(quint64(random()), 36) + suffix;
}

void removeStaleTemporaries(const QByteArray& folder)
{
    DIR* dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (!dir)
        return;
    const QByteArray mine = kPrefix + hostTag() + '-';
    std::vector<QByteArray> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(mine))
            continue;
        // The host tag has no dashes, so the first dash after the prefix ends the process id.
        // Example: "<prefix>box-4711-k3f.part" gives 4711.
        const qsizetype dash = name.indexOf('-', mine.size());
        bool number = false;
        const qint64 pid = name.mid(mine.size(), dash - mine.size()).toLongLong(&number);
        if (dash < 0 || !number || pid <= 0 || pid == ::getpid())
            continue;
        // Signal 0 only tests whether the process exists. Only ESRCH counts as gone; EPERM means a
        // live process of another user, so it is kept. Removal waits until after closedir so the
        // folder does not change while it is read.
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(folder + '/' + name);
    }
    ::closedir(dir);
    for (const QByteArray& path : stale)
        removePath(path);
}

bool createTemporary(const QByteArray& path, const std::function<bool()>& create)
{
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    // Unlocks before waiting so other threads and the signal thread are not held up, then sleeps
    // until the process ends.
    if (r.closed) {
        // The process ends in a moment; nothing more may be made.
        lock.unlock();
        for (;;)
            ::pause();
    }
    // `create` runs under the lock, so the signal thread cannot clear the registry between making
    // the path and recording it.
    if (!create())
        return false;
    r.paths.insert(path);
    return true;
}

void forgetTemporary(const QByteArray& path)
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.paths.erase(path);
}

void removeRegisteredTemporaries()
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    // Closing under the same lock as the removal means no temporary can slip in once clearing has
    // begun.
    r.closed = true;
    for (const QByteArray& path : r.paths)
        removePath(path);
    r.paths.clear();
}

void removeTemporariesOnInterrupt()
{
    sigset_t caught;
    sigemptyset(&caught);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&caught, signal);
    // Inherited by every thread started after this.
    if (::pthread_sigmask(SIG_BLOCK, &caught, nullptr) != 0)
        return;
    std::thread([caught] {
        int signal = 0;
        // Retries until sigwait reports success.
        while (::sigwait(&caught, &signal) != 0) {
        }
        removeRegisteredTemporaries();
        // Ended by the signal itself, so the shell sees how the run ended.
        std::signal(signal, SIG_DFL);
        // Unblocks just this one signal so raise() delivers it with its default action. _exit(128
        // + signal) covers the case where raise returns, matching the shell's status for a death
        // by signal.
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(signal);
        ::_exit(128 + signal);
    }).detach();
}

} // namespace report
