#include "FileLoader.h"

#include "Application.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace vellumo {

namespace {
using TLoadWatcher = QFutureWatcher<TFileLoader::TResult>;
}

TFileLoader::TFileLoader(QObject *parent) : QObject(parent) {
  // A superseded read may still run; the next need not wait for it.
  m_pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

TFileLoader::~TFileLoader() {
  // The job may still run; its result then goes nowhere.
  if (m_watcher != nullptr) static_cast<TLoadWatcher *>(m_watcher)->disconnect(this);
}

void TFileLoader::Cancel() {
  if (m_watcher != nullptr) {
    // Its result is dropped, the watcher goes once it is idle.
    m_watcher->disconnect(this);
    m_watcher->deleteLater();
    m_watcher = nullptr;
  }
}

void TFileLoader::Start(TJob job, TDone done) {
  // A job in flight is superseded.
  Cancel();
  auto *watcher = new TLoadWatcher(this);
  m_watcher = watcher;
  connect(watcher, &TLoadWatcher::finished, this, [this, watcher, done = std::move(done)] {
    // Taken, not copied: the text may be a hundred megabytes.
    QFuture<TResult> future = watcher->future();
    TResult result = future.takeResult();
    m_watcher = nullptr;
    watcher->deleteLater();
    done(std::move(result));
  });
  watcher->setFuture(QtConcurrent::run(&m_pool, [job = std::move(job)] {
    TResult result;
    try {
      result.text = job();
    } catch (...) {
      result.error = DescribeCurrentException();
    }
    return result;
  }));
}

}  // namespace vellumo
