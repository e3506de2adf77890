// The main window drawn from the TfmMainform model: every control at the model's place and
// size, model changes mirrored, clicks and the radio choice handed back to the model.
#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>

#include <vector>

#include "ui/Controls.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class TfmMainform;

namespace qtfe {

class MemoView;

// The form's font, or the nearest sans-serif face where it is not installed.
QFont FormFont(const ui::TForm& form);
// The families tried, in order, for a form's font name: the name itself, then stand-ins of
// the same width where the name is a Windows font Linux does not have.
QStringList FontFamilies(const QString& family);

class MainWindow : public QWidget {
public:
    explicit MainWindow(TfmMainform& model, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Where the form wants to be at start: centred on the screen.
    void PlaceOnScreen();

    QFrame* Panel1() const { return panel1_; }
    QFrame* Panel2() const { return panel2_; }
    QGroupBox* GpsType() const { return gpsType_; }
    QButtonGroup* GpsTypeButtons() const { return gpsButtons_; }
    QPushButton* StartButton() const { return bStart_; }
    QPushButton* FindGpsButton() const { return bFindGps_; }
    QCheckBox* AllPortsBox() const { return allPorts_; }
    QPushButton* CancelButton() const { return bCancel_; }
    QPushButton* HelpButton() const { return bHelp_; }
    QLabel* Label1() const { return label1_; }
    QLabel* Label2() const { return label2_; }
    QLabel* Label3() const { return label3_; }
    QLabel* Label4() const { return label4_; }
    MemoView* Memo() const { return memo_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* MakeButton(ui::TSpeedButton& model);
    QLabel* MakeLabel(ui::TLabel& model);
    void SyncGpsType();
    void LayOutPanels();

    TfmMainform& model_;
    // The window mirrors the model only while it lives.
    std::vector<ui::ScopedConnection> connections_;
    QFrame* panel1_ = nullptr;
    QFrame* panel2_ = nullptr;
    QGroupBox* gpsType_ = nullptr;
    QButtonGroup* gpsButtons_ = nullptr;
    QPushButton* bStart_ = nullptr;
    QPushButton* bFindGps_ = nullptr;
    QCheckBox* allPorts_ = nullptr;
    QPushButton* bCancel_ = nullptr;
    QPushButton* bHelp_ = nullptr;
    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
    QLabel* label3_ = nullptr;
    QLabel* label4_ = nullptr;
    MemoView* memo_ = nullptr;
};

}  // namespace qtfe
