// The Qt front end of the toolkit layer: Qt's event loop is the pump and QMessageBox the
// message box.
#pragma once

#include <QPointer>
#include <QString>

#include "ui/WindowFrontEnd.h"

class QAbstractEventDispatcher;
class QObject;
class QWidget;

namespace qtfe {

class QtFrontEnd : public ui::WindowFrontEnd {
public:
    // Create on the UI thread, after the QApplication.
    QtFrontEnd();
    ~QtFrontEnd() override;
    QtFrontEnd(const QtFrontEnd&) = delete;
    QtFrontEnd& operator=(const QtFrontEnd&) = delete;

    void ProcessEvents() override;
    bool HasEventSource() const override { return true; }
    void WaitEvents(std::uint32_t ms) override;
    void ShowMessage(const std::string& text, const std::string& caption,
                     ui::MsgIcon icon) override;

    // The window message boxes belong to.
    void SetMainWidget(QWidget* widget) { mainWidget_ = widget; }

protected:
    void WakeLoop() override;
    bool PostHandOverRun() override;

private:
    QAbstractEventDispatcher* dispatcher_;
    QObject* context_;  // lives on the UI thread; queued hand-over runs go to it
    QPointer<QWidget> mainWidget_;
};

// Latin-1 is how the program's 8-bit texts look on screen.
QString Text(const std::string& text);

}  // namespace qtfe
