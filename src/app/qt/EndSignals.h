// The signals that ask the desktop program to end (SIGINT, SIGTERM, SIGHUP when its terminal
// closes, SIGQUIT), taken into the event loop through a self-pipe. The first closes every
// window as the user closing them would: a running search winds down and puts its ports
// back, and the loop ends once it has returned. A second one does not wait for that: the
// handler itself puts every device back and ends the process with 128 + the first one's
// number.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace qtfe {

// One per process, made once the application object exists.
class EndSignals : public QObject {
public:
    explicit EndSignals(QObject* parent = nullptr);
    // The signals get their default actions back.
    ~EndSignals() override;

    // Installs the handlers; false (the defaults stay) when the pipe cannot be made.
    bool Catch();
    // The first of the signals that came, 0 when none did.
    static int Received();

private:
    void Take();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace qtfe
