/*
 * Runs one background update request on its own thread. run builds the file list and the request
 * address, then drives one GET through a local event loop with a redirect limit, a size cap and a
 * timeout. Stop may come from any thread: it sets `stopped_` under `mutex_` and posts a quit into
 * the loop if one is running. The same mutex guards the emit, so an answer and a stop never
 * overlap.
 */
#include "UpdateThread.h"

#include <memory>

#include <QEventLoop>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "UpdateCheck.h"

TUpdateThread::TUpdateThread(Request request) : request_(std::move(request)) {}

// Waiting is needed before the members go, because run still uses `mutex_` and `request_`.
TUpdateThread::~TUpdateThread() {
    Stop();
    wait();
}

void TUpdateThread::Stop() {
    requestInterruption();
    QMutexLocker lock(&mutex_);
    stopped_ = true;
    // Posted into the worker's queue: it is carried out even if the loop has not started yet.
    if (loop_) QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
}

void TUpdateThread::run() {
    const auto stop = [this] { return isInterruptionRequested(); };
    const std::string list = ProgramFileList(request_.ProgramFolder, stop);
    const std::string address = UpdateRequestAddress(
        request_.SiteAddress, EncodeUpdateQuery(UpdateQuery(UpdateMode::Background, list, request_.LanguageCode)));

    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(address)));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxUpdateRedirects);
    QEventLoop loop;
    {
        QMutexLocker lock(&mutex_);
        // A Stop that came before `loop_` was set is caught here, and nothing is sent.
        if (stopped_) return;
        loop_ = &loop;
    }
    // Declared after `manager`, so the reply is destroyed first.
    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    bool usable = true;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        // The check fires while data arrives, so a body over the cap is aborted early; the abort
        // then sends finished, which quits the loop.
        if (static_cast<std::size_t>(reply->bytesAvailable()) > MaxUpdateAnswerSize) {
            usable = false;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(UpdateTimeoutMs, Qt::PreciseTimer, &loop, [&] {
        usable = false;
        reply->abort();
    });
    // A reply that already finished would never send finished again, and exec would block until
    // the timer.
    if (!reply->isFinished()) loop.exec();

    QMutexLocker lock(&mutex_);
    loop_ = nullptr;
    // When Stop quit the loop, the reply is still unfinished and is discarded here.
    if (stopped_ || !usable || !reply->isFinished() || reply->error() != QNetworkReply::NoError) return;
    const QByteArray body = reply->readAll();
    if (body.isEmpty() || static_cast<std::size_t>(body.size()) > MaxUpdateAnswerSize) return;
    // Under the lock, so that nothing is handed over once Stop has returned.
    emit Answered(body);
}
