#include "app/qt/HelpWindow.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWindow>

#include "app/forms/Unit2.h"
#include "app/qt/MainWindow.h"
#include "app/qt/MemoView.h"
#include "app/qt/QtFrontEnd.h"

namespace qtfe {

HelpWindow::HelpWindow(TForm2& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName(QString::fromStdString(model.Name));
    setWindowTitle(Text(model.Caption));
    setFont(FormFont(model));
    setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    memo_ = new MemoView(model.Memo1, this);
    layout->addWidget(memo_);
    resize(model.Width, model.Height);
}

void HelpWindow::ShowModal() {
    if (!placed_) {
        move(model_.Left, model_.Top);
        resize(model_.Width, model_.Height);
    }
    exec();
}

void HelpWindow::ApplyOuterGeometry() {
    QMargins frame;
    if (QWindow* w = windowHandle()) frame = w->frameMargins();
    resize(std::max(1, model_.Width - frame.left() - frame.right()),
           std::max(1, model_.Height - frame.top() - frame.bottom()));
    move(model_.Left, model_.Top);
}

void HelpWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (placed_) return;
    // First opening: the text starts at its first line, the window at the form's place.
    placed_ = true;
    framePending_ = true;
    ApplyOuterGeometry();
    memo_->ScrollToTop();
}

bool HelpWindow::event(QEvent* event) {
    // A window manager adds its frame after the window is mapped; take the frame out of the
    // size once more when the first paint shows it.
    if (framePending_ && event->type() == QEvent::Expose) {
        framePending_ = false;
        QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        if (!frame.isNull()) ApplyOuterGeometry();
    }
    return QDialog::event(event);
}

}  // namespace qtfe
