#include "app/qt/MainWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "app/forms/Unit1.h"
#include "app/qt/MemoView.h"
#include "app/qt/QtFrontEnd.h"

namespace qtfe {

namespace {

void PlaceAt(QWidget* w, const ui::TControl& c) {
    w->setObjectName(QString::fromStdString(c.Name));
    w->setGeometry(c.Left, c.Top, c.Width, c.Height);
    w->setEnabled(c.Enabled());
}

QFrame* MakePanel(const ui::TPanel& model, QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromStdString(model.Name));
    // The toolkit's panel: a raised bevel one pixel wide.
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

}  // namespace

QFont FormFont(const ui::TForm& form) {
    QFont font;
    font.setFamilies(FontFamilies(QString::fromStdString(form.FontName)));
    font.setPointSize(form.FontSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QStringList FontFamilies(const QString& family) {
    // "MS Sans Serif" is a Windows bitmap font. Its texts were laid out for its narrow
    // glyphs: in a wider stand-in such as DejaVu Sans the help window's 44-character
    // separators no longer fit and wrap. Liberation Sans (Arimo is the same design) has
    // Arial's advance widths, which Microsoft Sans Serif, the outline successor of
    // MS Sans Serif, shares closely; DejaVu Sans remains for a machine without either.
    if (family.compare(QStringLiteral("MS Sans Serif"), Qt::CaseInsensitive) == 0 ||
        family.compare(QStringLiteral("Microsoft Sans Serif"), Qt::CaseInsensitive) == 0)
        return {family, QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")};
    return {family};
}

MainWindow::MainWindow(TfmMainform& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QString::fromStdString(model.Name));
    setWindowTitle(Text(model.Caption));
    setFont(FormFont(model));
    setAutoFillBackground(true);
    resize(model.ClientWidth, model.ClientHeight);

    panel1_ = MakePanel(model.Panel1, this);
    panel2_ = MakePanel(model.Panel2, this);

    // The radio group: a titled box with its items stacked evenly below the title.
    gpsType_ = new QGroupBox(Text(model.cGpsType.Caption), panel1_);
    PlaceAt(gpsType_, model.cGpsType);
    gpsButtons_ = new QButtonGroup(this);
    gpsButtons_->setExclusive(true);
    {
        // The items share the box's inside evenly, one below the other.
        auto* items = new QVBoxLayout(gpsType_);
        items->setContentsMargins(8, 0, 8, 0);
        items->setSpacing(0);
        int i = 0;
        for (const auto& text : model.cGpsType.Items) {
            auto* item = new QRadioButton(Text(text), gpsType_);
            item->setObjectName(QStringLiteral("cGpsTypeItem%1").arg(i));
            items->addWidget(item, 1);
            gpsButtons_->addButton(item, i++);
        }
    }
    SyncGpsType();
    connect(gpsButtons_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) model_.cGpsType.SetItemIndex(id);
    });

    bStart_ = MakeButton(model.bStart);
    bFindGps_ = MakeButton(model.bFindGps);
    bCancel_ = MakeButton(model.bCancel);
    bHelp_ = MakeButton(model.bHelp);
    allPorts_ = new QCheckBox(Text(model.cbAllPorts.Caption), panel1_);
    PlaceAt(allPorts_, model.cbAllPorts);
    allPorts_->setChecked(model.cbAllPorts.Checked());
    connect(allPorts_, &QCheckBox::toggled, this,
            [this](bool checked) { model_.cbAllPorts.SetChecked(checked); });
    connections_.emplace_back(model.cbAllPorts.Changed.Connect([this] {
        allPorts_->setEnabled(model_.cbAllPorts.Enabled());
        if (allPorts_->isChecked() != model_.cbAllPorts.Checked())
            allPorts_->setChecked(model_.cbAllPorts.Checked());
    }));
    label4_ = MakeLabel(model.Label4);
    label1_ = MakeLabel(model.Label1);
    label3_ = MakeLabel(model.Label3);
    label2_ = MakeLabel(model.Label2);

    memo_ = new MemoView(model.Memo1, panel2_);

    connections_.emplace_back(model.cGpsType.Changed.Connect([this] { SyncGpsType(); }));
    LayOutPanels();
}

MainWindow::~MainWindow() = default;

QPushButton* MainWindow::MakeButton(ui::TSpeedButton& model) {
    auto* button = new QPushButton(Text(model.Caption), panel1_);
    PlaceAt(button, model);
    // Speed buttons never take the keyboard focus.
    button->setFocusPolicy(Qt::NoFocus);
    if (model.ShowHint && !model.Hint.empty()) button->setToolTip(Text(model.Hint));
    connect(button, &QPushButton::clicked, this, [&model] { model.Click(); });
    connections_.emplace_back(model.Changed.Connect([button, &model] {
        button->setText(Text(model.Caption));
        button->setEnabled(model.Enabled());
    }));
    return button;
}

QLabel* MainWindow::MakeLabel(ui::TLabel& model) {
    auto* label = new QLabel(Text(model.Caption()), panel1_);
    label->setObjectName(QString::fromStdString(model.Name));
    label->setTextFormat(Qt::PlainText);
    // Labels size themselves to their text from a fixed top-left corner.
    label->move(model.Left, model.Top);
    label->adjustSize();
    connections_.emplace_back(model.Changed.Connect([label, &model] {
        label->setText(Text(model.Caption()));
        label->setEnabled(model.Enabled());
        label->adjustSize();
    }));
    return label;
}

void MainWindow::SyncGpsType() {
    gpsType_->setEnabled(model_.cGpsType.Enabled());
    const int index = model_.cGpsType.ItemIndex();
    if (index >= 0) {
        if (auto* b = gpsButtons_->button(index); b && !b->isChecked()) b->setChecked(true);
    } else if (gpsButtons_->checkedButton()) {
        // An exclusive group cannot be emptied by unchecking its one checked button.
        gpsButtons_->setExclusive(false);
        gpsButtons_->checkedButton()->setChecked(false);
        gpsButtons_->setExclusive(true);
    }
}

void MainWindow::LayOutPanels() {
    // Panel1 keeps its height at the top, Panel2 takes the rest, the memo fills Panel2.
    const int top = model_.Panel1.Height;
    panel1_->setGeometry(0, 0, width(), top);
    panel2_->setGeometry(0, top, width(), std::max(0, height() - top));
    memo_->setGeometry(0, 0, panel2_->width(), panel2_->height());
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOutPanels();
}

void MainWindow::PlaceOnScreen() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame counts: it is the whole window that sits in the middle.
    winId();
    QMargins frame;
    if (QWindow* w = windowHandle()) frame = w->frameMargins();
    const QRect area = screen->availableGeometry();
    const int outerWidth = width() + frame.left() + frame.right();
    const int outerHeight = height() + frame.top() + frame.bottom();
    move(area.x() + (area.width() - outerWidth) / 2, area.y() + (area.height() - outerHeight) / 2);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A running command sees the flag at its next test and winds down; the application's
    // loop ends once it has returned.
    model_.FormClose(&model_);
    event->accept();
}

}  // namespace qtfe
