// The Qt front end of the toolkit layer: Qt's event loop is the pump, QMessageBox the message
// box, and forms registered here are shown modally through their widgets.
#pragma once

#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <map>

#include "ui/Application.h"

class QAbstractEventDispatcher;
class QObject;
class QWidget;

namespace qtfe {

class QtFrontEnd : public ui::FrontEnd {
public:
    // Create on the UI thread, after the QApplication.
    QtFrontEnd();
    ~QtFrontEnd() override;
    QtFrontEnd(const QtFrontEnd&) = delete;
    QtFrontEnd& operator=(const QtFrontEnd&) = delete;

    void ProcessEvents() override;
    bool HasEventSource() const override { return true; }
    void WaitEvents(std::uint32_t ms) override;
    void Wake() override;
    void ShowMessage(const std::string& text, const std::string& caption,
                     ui::MsgIcon icon) override;
    void ShowModal(ui::TForm& form) override;

    // The window message boxes belong to.
    void SetMainWidget(QWidget* widget) { mainWidget_ = widget; }
    // How a form is shown modally; forms without an entry are ignored.
    void RegisterModal(ui::TForm& form, std::function<void()> showModal);
    void UnregisterModal(ui::TForm& form);

private:
    QAbstractEventDispatcher* dispatcher_;
    QObject* context_;  // lives on the UI thread; queued hand-over runs go to it
    std::atomic<bool> handOverRunPosted_{false};
    QPointer<QWidget> mainWidget_;
    std::map<ui::TForm*, std::function<void()>> modals_;
};

// Latin-1 is how the program's 8-bit texts look on screen.
QString Text(const std::string& text);

}  // namespace qtfe
