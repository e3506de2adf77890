/*
 * Runs the toolkit layer's event pump and message boxes on Qt. WaitEvents sleeps in the dispatcher
 * of the constructing thread, and WakeLoop ends that sleep from another thread. Hand-over runs
 * reach the constructing thread as queued calls on a context object.
 */
#include "app/qt/QtFrontEnd.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace qtfe {

// Each byte becomes the one character of the same code, so 0xE9 gives U+00E9.
QString Text(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QtFrontEnd::QtFrontEnd()
    : dispatcher_(QAbstractEventDispatcher::instance(QThread::currentThread())),
      context_(new QObject) {}

QtFrontEnd::~QtFrontEnd() { delete context_; }

void QtFrontEnd::ProcessEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtFrontEnd::WaitEvents(std::uint32_t ms) {
    if (ms == 0 || !dispatcher_) return;
    // The timer bounds the wait; any event, Wake() included, ends it sooner. A wakeUp that
    // came before we got here stays pending in the dispatcher, so it is not lost.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    // QTimer takes a signed int: a wait of 0xffffffff is cut to 2147483647 ms instead of turning
    // negative.
    deadline.start(static_cast<int>(std::min<std::uint32_t>(ms, 0x7fffffff)));
    dispatcher_->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void QtFrontEnd::WakeLoop() {
    if (dispatcher_) dispatcher_->wakeUp();
}

bool QtFrontEnd::PostHandOverRun() {
    // Queued, so the run waits for a later pass of the event loop; deleting context_ drops runs
    // still pending.
    QMetaObject::invokeMethod(context_, [this] { RunPostedHandOvers(); }, Qt::QueuedConnection);
    return true;
}

void QtFrontEnd::ShowMessage(const std::string& text, const std::string& caption,
                             ui::MsgIcon icon) {
    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    switch (icon) {
        case ui::MsgIcon::None: qicon = QMessageBox::NoIcon; break;
        case ui::MsgIcon::Information: qicon = QMessageBox::Information; break;
        case ui::MsgIcon::Warning: qicon = QMessageBox::Warning; break;
        case ui::MsgIcon::Error: qicon = QMessageBox::Critical; break;
    }
    const QString title = Text(ui::MessageCaption(caption));
    // mainWidget_ reads null once its window is destroyed; the box then has no parent.
    QMessageBox box(qicon, title, Text(text), QMessageBox::Ok, mainWidget_.data());
    box.exec();
}

}  // namespace qtfe
