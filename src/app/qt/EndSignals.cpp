#include "app/qt/EndSignals.h"

#include <QApplication>
#include <QSocketNotifier>

#include "platform/EndNotices.h"
#include "platform/Platform.h"

namespace qtfe {

EndSignals::EndSignals(QObject* parent) : QObject(parent) {}

EndSignals::~EndSignals() {
    if (notifier_) plat::ReleaseCancelRequests();
}

bool EndSignals::Catch() {
    if (notifier_) return true;
    if (!plat::WatchEndRequests()) return false;
    notifier_ = new QSocketNotifier(plat::EndNoticeDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Take(); });
    return true;
}

int EndSignals::Received() { return plat::FirstEndRequest(); }

void EndSignals::Take() {
    // The descriptor is readable, so this does not wait.
    if (plat::NextEndNotice() != plat::EndNotice::Cancel) return;
    // Message boxes and the help window first, so the search they hold up can go on to
    // see that its window has closed.
    QApplication::closeAllWindows();
}

}  // namespace qtfe
