#pragma once

#include <QByteArray>

#include <functional>

namespace report {

// The files and folders a run writes under temporary names beside its
// outputs (a file growing before it is renamed into place, the report's
// folder of thumbnails). Each name says whose it is:
// ".skotula-<host>-<process id>-<random><suffix>", so that a later run can
// tell one left by a process that is gone (killed with SIGKILL, or a
// machine that stopped) from one that another run is still writing.

// A fresh name in `folder` (an absolute or relative folder name, no
// trailing slash) for this process, ending in `suffix` (".part").
QByteArray ownTemporaryName(const QByteArray& folder, const char* suffix);

// Removes from `folder` the temporaries of this machine's processes that
// no longer run (a folder with what it holds); others are left alone,
// and so is everything not named as above. Failures are passed over.
void removeStaleTemporaries(const QByteArray& folder);

// The temporaries that exist now, removed by removeRegisteredTemporaries()
// when an interrupt ends the run. Thread-safe. createTemporary() runs
// `create` (which makes the file or folder at `path` and says whether it
// did) and records `path` in one step, so an interrupt finds every
// temporary made; forgetTemporary() once it is renamed into place or
// removed. After removeRegisteredTemporaries(), createTemporary() waits
// for the end of the process instead of creating.
bool createTemporary(const QByteArray& path, const std::function<bool()>& create);
void forgetTemporary(const QByteArray& path);

// Removes every registered temporary (folders with what they hold) and
// keeps any new one from being registered: for the end of the process.
void removeRegisteredTemporaries();

// Runs removeRegisteredTemporaries() when SIGINT, SIGTERM or SIGHUP
// arrives, then ends the process by that signal as if it had not been
// caught (its exit status tells the shell which). Call once, from the
// main thread before any other thread starts: the signals are blocked in
// every thread and waited for by one of their own.
void removeTemporariesOnInterrupt();

} // namespace report
