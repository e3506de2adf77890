#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTextLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "FrontEndFixture.h"
#include "app/forms/FormPlaces.h"
#include "GpsSim.h"

namespace {

// A picture of the widget as drawn, kept with the build's artifacts.
void KeepPicture(QWidget* widget, const char* name) {
    QDir().mkpath(QUORVANE_ARTIFACTS);
    EXPECT_TRUE(widget->grab().save(QString(QUORVANE_ARTIFACTS) + "/" + name)) << name;
}

// Runs `check` on the modal window once it is up, from inside its own loop.
void WhenModal(std::function<void(QWidget*)> check) {
    QTimer::singleShot(0, [check] {
        QWidget* modal = QApplication::activeModalWidget();
        check(modal);
        if (modal) modal->close();
    });
}

}  // namespace

TEST_F(FrontEndTest, MainWindowHasEveryControlAtItsPlace) {
    window->PlaceOnScreen();
    window->show();
    EXPECT_EQ(window->windowTitle(), "Quorvane - Version 1.11");
    EXPECT_EQ(window->size(), QSize(514, 493));
    EXPECT_EQ(window->font().family(), "MS Sans Serif");
    EXPECT_EQ(window->font().pointSize(), 8);
    const QRect area = window->screen()->availableGeometry();
    EXPECT_NEAR(window->frameGeometry().center().x(), area.center().x(), 1);
    EXPECT_NEAR(window->frameGeometry().center().y(), area.center().y(), 1);

    // Every control at the form's place in the client area; labels size themselves to
    // their text, so only their corner is the form's.
    for (const auto& place : ControlPlaces(*fmMainform)) {
        // The help window is a child too, with a memo of the same name: only the main
        // window's own widgets count.
        const QWidget* widget = nullptr;
        for (const QWidget* w : window->findChildren<QWidget*>(QString::fromStdString(place.name)))
            if (w->window() == window.get()) widget = w;
        ASSERT_NE(widget, nullptr) << place.name;
        const QPoint corner = widget->mapTo(window.get(), QPoint(0, 0));
        EXPECT_EQ(corner, QPoint(place.left, place.top)) << place.name;
        if (!dynamic_cast<const ui::TLabel*>(place.control)) {
            EXPECT_EQ(widget->size(), QSize(place.width, place.height)) << place.name;
        }
    }
    EXPECT_EQ(window->Memo()->parentWidget(), window->Panel2());
    EXPECT_EQ(window->Memo()->geometry(), window->Panel2()->rect());
    EXPECT_EQ(window->Memo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(window->Memo()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_FALSE(window->Memo()->isReadOnly());
    EXPECT_TRUE(window->Memo()->toPlainText().isEmpty());

    EXPECT_EQ(window->GpsType()->title(), " GPS Type ");
    const QStringList items = {"Garmin", "Magellan", "Other"};
    ASSERT_EQ(window->GpsTypeButtons()->buttons().size(), 3);
    for (int i = 0; i < 3; ++i) {
        auto* item = window->GpsTypeButtons()->button(i);
        EXPECT_EQ(item->text(), items[i]);
        EXPECT_FALSE(item->isChecked());
        EXPECT_TRUE(window->GpsType()->rect().contains(item->geometry())) << i;
    }
    EXPECT_EQ(window->GpsTypeButtons()->checkedButton(), nullptr);

    struct Button {
        QPushButton* widget;
        const char* caption;
    } buttons[] = {
        {window->StartButton(), "Show Com Ports"},
        {window->FindGpsButton(), "Find GPS"},
        {window->CancelButton(), "Cancel"},
        {window->HelpButton(), "Help"},
    };
    for (const auto& b : buttons) {
        EXPECT_EQ(b.widget->parentWidget(), window->Panel1());
        EXPECT_EQ(b.widget->text(), b.caption);
        EXPECT_EQ(b.widget->focusPolicy(), Qt::NoFocus) << b.caption;
        EXPECT_TRUE(b.widget->isEnabled());
    }
    EXPECT_EQ(window->StartButton()->toolTip(),
              "Checks the Communication ports on the PC and reports their status");

    for (QLabel* label : {window->Label4(), window->Label1(), window->Label3(), window->Label2()}) {
        EXPECT_EQ(label->parentWidget(), window->Panel1());
        EXPECT_TRUE(label->text().isEmpty()) << label->objectName().toStdString();
    }

    // A wider window keeps the top panel's height and gives the report the rest.
    window->resize(700, 600);
    EXPECT_EQ(window->Panel1()->geometry(), QRect(0, 0, 700, 168));
    EXPECT_EQ(window->Memo()->size(), QSize(700, 600 - 168));
}

TEST_F(FrontEndTest, MirrorsTheModelAndHandsChoicesBack) {
    window->show();
    TfmMainform& form = *fmMainform;

    form.Label1.SetCaption("Com Port : COM3 \xb0\xe9");
    EXPECT_EQ(window->Label1()->text(), QString::fromUtf8("Com Port : COM3 °é"));
    EXPECT_GT(window->Label1()->width(), 0);
    form.bFindGps.SetEnabled(false);
    form.cGpsType.SetEnabled(false);
    EXPECT_FALSE(window->FindGpsButton()->isEnabled());
    EXPECT_FALSE(window->GpsType()->isEnabled());
    form.bFindGps.SetEnabled(true);
    form.cGpsType.SetEnabled(true);
    EXPECT_TRUE(window->FindGpsButton()->isEnabled());

    // A report that starts with an empty line keeps it; 8-bit bytes show as Latin-1.
    form.Memo1.Lines.Add("");
    form.Memo1.Lines.Add("Looking \xe9 .....");
    EXPECT_EQ(window->Memo()->toPlainText(), QString::fromUtf8("\nLooking é ....."));
    form.Memo1.Lines.Clear();
    EXPECT_EQ(window->Memo()->toPlainText(), "");
    for (int i = 0; i < 300; ++i) form.Memo1.Lines.Add("line " + std::to_string(i));
    EXPECT_EQ(window->Memo()->document()->blockCount(), 300);
    QScrollBar* bar = window->Memo()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    form.cGpsType.SetItemIndex(1);
    EXPECT_TRUE(window->GpsTypeButtons()->button(1)->isChecked());
    form.cGpsType.SetItemIndex(-1);
    EXPECT_EQ(window->GpsTypeButtons()->checkedButton(), nullptr);
    window->GpsTypeButtons()->button(2)->click();
    EXPECT_EQ(form.cGpsType.ItemIndex(), 2);

    window->CancelButton()->click();
    EXPECT_TRUE(fmMainform->Search->CancelRequested);
}

TEST_F(FrontEndTest, ShowComPortsListsThePortsInTheReport) {
    testsupport::Pty com1, com2;
    com2.Hold();
    prefix.Map(1, com1.SlavePath());
    prefix.Map(2, com2.SlavePath());
    window->show();
    window->StartButton()->click();
    EXPECT_EQ(window->Memo()->toPlainText(), "COM1  OK\nCOM2  In Use");
    EXPECT_TRUE(window->StartButton()->isEnabled());
}

TEST_F(FrontEndTest, HelpOpensModallyAtItsPlaceWithItsTextFromTheTop) {
    window->show();
    bool seen = false;
    WhenModal([&](QWidget* modal) {
        seen = true;
        ASSERT_EQ(modal, help.get());
        EXPECT_EQ(help->windowTitle(), "Help");
        EXPECT_EQ(help->frameGeometry(), QRect(262, 178, 405, 422));
        EXPECT_EQ(help->Memo()->geometry(), help->rect());
        EXPECT_EQ(help->Memo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        const QString text = help->Memo()->toPlainText();
        EXPECT_EQ(help->Memo()->document()->blockCount(), 31);
        EXPECT_TRUE(text.startsWith(QString(44, '=') + "\nQuorvane.\n"));
        EXPECT_EQ(help->Memo()->verticalScrollBar()->value(), 0);
        EXPECT_EQ(help->Memo()->cursorForPosition(QPoint(2, 2)).blockNumber(), 0);
    });
    window->HelpButton()->click();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(help->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window->HelpButton()->isEnabled());
}

TEST_F(FrontEndTest, HelpTextSeparatorsFitTheWindowInTheFormFontsStandIn) {
    const QFontInfo info(help->Memo()->font());
    if (QFontDatabase::hasFamily(QStringLiteral("Liberation Sans"))) {
        EXPECT_EQ(info.family(), "Liberation Sans");
    } else {
        // Without the metric-compatible font the window still shows its text.
        EXPECT_EQ(qtfe::FontFamilies("MS Sans Serif").back(), "DejaVu Sans");
        GTEST_SKIP() << "fonts-liberation2 is not installed; the fallback is " << qPrintable(info.family());
    }
    help->move(Form2->Left, Form2->Top);
    help->resize(Form2->Width, Form2->Height);
    help->show();
    QApplication::processEvents();
    const QFontMetrics metrics(help->Memo()->font());
    const int room = help->Memo()->viewport()->width() -
                     2 * static_cast<int>(help->Memo()->document()->documentMargin());
    // The 44-character separators and the 53-hyphen rule each stay on one line.
    EXPECT_LT(metrics.horizontalAdvance(QString(44, '=')), room);
    EXPECT_LT(metrics.horizontalAdvance(QString(53, '-')), room);
    int wrapped = 0;
    for (QTextBlock b = help->Memo()->document()->begin(); b.isValid(); b = b.next())
        if (b.text().startsWith(QString(10, '=')) && b.layout()->lineCount() > 1) ++wrapped;
    EXPECT_EQ(wrapped, 0);
    // Each paragraph is one block the memo wraps: a block that wraps ends its paragraph, so
    // what comes after it is an empty line, never the rest of its sentence on a line of its own.
    int paragraphs = 0;
    for (QTextBlock b = help->Memo()->document()->begin(); b.isValid(); b = b.next()) {
        if (b.layout()->lineCount() < 2) continue;
        ++paragraphs;
        EXPECT_TRUE(!b.next().isValid() || b.next().text().isEmpty())
            << "a hard line break after a wrapped line: " << qPrintable(b.text());
    }
    EXPECT_GE(paragraphs, 2);
    KeepPicture(help.get(), "quorvane-help-window.png");
    help->hide();
}

TEST_F(FrontEndTest, MessageBoxesAreModalAndTheCommandGoesOnAfterThem) {
    window->show();
    QString text;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text();
    });
    window->FindGpsButton()->click();  // no GPS type chosen
    EXPECT_EQ(text, "Select a GPS Type");
    EXPECT_EQ(window->Memo()->toPlainText(), "");
    for (auto* b : {window->StartButton(), window->FindGpsButton(), window->HelpButton()})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(window->GpsType()->isEnabled());

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        icon = box->icon();
        title = box->windowTitle();
        text = box->text();
    });
    ui::Application().MessageBox("Data \xb0", "GPS Communication Failure",
                                 ui::MsgIcon::Information);
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(title, "GPS Communication Failure");
    EXPECT_EQ(text, QString::fromUtf8("Data °"));
}

// Closing the window while "Find GPS" runs: the command winds down first, then the loop ends.
TEST_F(FrontEndTest, ClosingDuringFindEndsOnceTheCommandReturned) {
    testsupport::Pty silent;
    prefix.Map(1, silent.SlavePath());
    window->show();
    fmMainform->cGpsType.SetItemIndex(2);
    bool commandReturned = false;
    QTimer::singleShot(0, [&] {
        window->FindGpsButton()->click();
        commandReturned = true;
    });
    // Fires inside the search's own waits.
    QTimer::singleShot(400, [&] {
        EXPECT_TRUE(fmMainform->CommandRunning());
        window->close();
    });
    QTimer guard;  // a hang fails the test instead of blocking it
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(1); });
    guard.start(60000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(commandReturned);
    EXPECT_FALSE(fmMainform->CommandRunning());
    ASSERT_GT(fmMainform->Memo1.Lines.Count(), 0);
    EXPECT_EQ(fmMainform->Memo1.Lines[fmMainform->Memo1.Lines.Count() - 1], "Cancelled");
}

// The whole command through the window: a click on "Other" and "Find GPS" with a simulated
// receiver on COM2 ends with the find in the report and the window idle again.
TEST_F(FrontEndTest, FindGpsWithOtherReportsASimulatedReceiver) {
    gpssim::Simulator sim(prefix.DosDevices());
    sim.AddPort(2, gpssim::NmeaReceiver{.baud = 4800});
    sim.Start();
    window->show();
    window->GpsTypeButtons()->button(2)->click();
    window->FindGpsButton()->click();  // returns when the command has ended
    const QString report = window->Memo()->toPlainText();
    EXPECT_TRUE(report.startsWith("\nLooking for NMEA data output from a GPS .....\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("\n$GP")) << report.toStdString();
    EXPECT_TRUE(report.contains("NMEA Input found on Com Port : COM2 at 4800 Baud\n"));
    // The search's lines end with the hyphens; the fix status is the one line after them.
    EXPECT_TRUE(report.contains("Stop Bits to 1\n\n" + QString(35, '-') + "\nFix: "))
        << report.toStdString();
    // After the fix line only what the receiver said of itself and its health.
    const QStringList after = report.section(QString(35, '-') + "\nFix: ", -1).split('\n').mid(1);
    for (const QString& line : after)
        EXPECT_TRUE(line.startsWith("Receiver: ") || line.startsWith("Hint: ")) << line.toStdString();
    for (auto* b : {window->StartButton(), window->FindGpsButton(), window->HelpButton()})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(window->GpsType()->isEnabled());
    EXPECT_EQ(fmMainform->Label4.Caption(), "");
    KeepPicture(window.get(), "quorvane-main-window-after-find.png");
}

// With "All ports at once" ticked, "Find GPS" is the quick search: its lines for each port,
// the found block and the fix; the box starts clear, goes off with the other controls while
// the command runs and comes back with them.
TEST_F(FrontEndTest, FindGpsWithAllPortsAtOnceRunsTheQuickSearch) {
    gpssim::Simulator sim(prefix.DosDevices());
    sim.AddPort(1, gpssim::SilentReceiver{});
    sim.AddPort(3, gpssim::NmeaReceiver{.baud = 38400});
    sim.Start();
    window->show();
    QCheckBox* box = window->AllPortsBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "All ports at once");
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(box->parentWidget(), window->Panel1());
    bool offWhileRunning = false;
    const ui::ScopedConnection watch = fmMainform->cbAllPorts.Changed.Connect(
        [&] { offWhileRunning |= !fmMainform->cbAllPorts.Enabled() && !box->isEnabled(); });
    box->click();
    EXPECT_TRUE(fmMainform->cbAllPorts.Checked());
    window->GpsTypeButtons()->button(2)->click();
    window->FindGpsButton()->click();  // returns when the command has ended
    const QString report = window->Memo()->toPlainText();
    EXPECT_TRUE(report.startsWith("Quick search for NMEA data on every usable port at once: "
                                  "COM1, COM3\n"))
        << report.toStdString();
    EXPECT_TRUE(report.contains("\nCOM3: NMEA at 38400 Baud\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("NMEA Input found on Com Port : COM3 at 38400 Baud\n"));
    // After the fix line only what the receiver said of itself and its health.
    const QStringList after = report.section(QString(35, '-') + "\nFix: ", -1).split('\n').mid(1);
    for (const QString& line : after)
        EXPECT_TRUE(line.startsWith("Receiver: ") || line.startsWith("Hint: ")) << line.toStdString();
    EXPECT_TRUE(offWhileRunning);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(box->isChecked());
    KeepPicture(window.get(), "quorvane-main-window-after-quick-find.png");
}

// While the window is idle, a port that appears and goes again adds one line each to the
// report, naming the USB adapter behind it; "Show Com Ports" then lists the ports as ever.
TEST_F(FrontEndTest, IdleWindowReportsPortsThatAppearAndGo) {
    // The watch describes ports from the system's state: a private root, never the machine's.
    const std::string root = prefix.Root() + "/root";
    testsupport::ScopedEnv rootEnv("QUORVANE_SYSTEM_ROOT", root);
    testsupport::Pty com1, com5;
    prefix.Map(1, com1.SlavePath());
    // The sysfs of a PL2303 adapter whose tty is COM5's pseudo-terminal.
    namespace fs = std::filesystem;
    struct stat st{};
    ASSERT_EQ(::stat(com5.SlavePath().c_str(), &st), 0);
    const fs::path usb = root + "/sys/devices/pci0000:00/usb1/1-1";
    fs::create_directories(usb / "1-1:1.0/tty/ttyUSB0");
    std::ofstream(usb / "idVendor") << "067b\n";
    std::ofstream(usb / "idProduct") << "2303\n";
    fs::create_directory_symlink("../..", usb / "1-1:1.0/tty/ttyUSB0/device");
    fs::create_directories(root + "/sys/dev/char");
    fs::create_directory_symlink(
        "../../devices/pci0000:00/usb1/1-1/1-1:1.0/tty/ttyUSB0",
        root + "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
            std::to_string(minor(st.st_rdev)));

    window->show();
    fmMainform->WatchPorts();
    // Bounded only so that a broken watch fails instead of hanging the suite.
    const auto awaitLines = [&](int count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fmMainform->Memo1.Lines.Count() < count && std::chrono::steady_clock::now() < until) {
            ui::Application().WaitForWork(100);
            ui::Application().ProcessMessages();
        }
        return window->Memo()->toPlainText().toStdString();
    };
    const std::string adapter = "(USB 067b:2303 Prolific PL2303 serial adapter, as in many NMEA "
                                "mice and cables)";
    prefix.Map(5, com5.SlavePath());
    EXPECT_EQ(awaitLines(1), "COM5 has appeared " + adapter);
    KeepPicture(window.get(), "quorvane-main-window-port-appeared.png");
    prefix.Unmap(5);
    EXPECT_EQ(awaitLines(2), "COM5 has appeared " + adapter + "\nCOM5 has gone " + adapter);
    window->StartButton()->click();
    EXPECT_EQ(window->Memo()->toPlainText(), "COM1  OK");

    // While brltty runs, a port that goes again moments after it came was taken by it: the
    // line of its going is followed by the hint that names brltty.
    fs::create_directories(root + "/proc/4242");
    std::ofstream(root + "/proc/4242/comm") << "brltty\n";
    prefix.Map(5, com5.SlavePath());
    awaitLines(2);
    prefix.Unmap(5);
    const std::string report = awaitLines(4);
    const std::string hintStart = "\nHint: COM5 (" + com5.SlavePath() + ") vanished ";
    const auto hint = report.find(hintStart);
    ASSERT_NE(hint, std::string::npos) << report;
    EXPECT_EQ(report.substr(0, hint), "COM1  OK\nCOM5 has appeared " + adapter +
                                          "\nCOM5 has gone " + adapter);
    EXPECT_NE(report.find(" after it appeared, and brltty runs - brltty, the braille display "
                          "driver, takes USB serial adapters",
                          hint),
              std::string::npos)
        << report;
    fmMainform->StopWatchingPorts();
}
