// The help window drawn from the TForm2 model. Created once and kept, so what the user typed
// into it lasts until the program ends; it opens where the form says, not centred.
#pragma once

#include <QDialog>

class TForm2;

namespace qtfe {

class MemoView;

class HelpWindow : public QDialog {
public:
    explicit HelpWindow(TForm2& model, QWidget* parent = nullptr);

    // Shows the window modally; returns when the user closed it.
    void ShowModal();
    MemoView* Memo() const { return memo_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The form's size counts the frame; the frame is known only once the window is shown.
    void ApplyOuterGeometry();
    TForm2& model_;
    MemoView* memo_;
    bool placed_ = false;
    bool framePending_ = false;
};

}  // namespace qtfe
