// A main window and its help window on the Qt front end, over a private Wine prefix so that
// whatever a test clicks only ever sees the pseudo-terminals it made.
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

#include "ProgramSupport.h"
#include "app/forms/Unit1.h"
#include "app/forms/Unit2.h"
#include "app/qt/HelpWindow.h"
#include "app/qt/MainWindow.h"
#include "app/qt/MemoView.h"
#include "app/qt/QtFrontEnd.h"
#include "ui/Application.h"

class FrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefixEnv = std::make_unique<testsupport::ScopedEnv>("WINEPREFIX", prefix.Root());
        frontEnd = std::make_unique<qtfe::QtFrontEnd>();
        ui::Application().SetFrontEnd(frontEnd.get());
        CreateForms();
        window = std::make_unique<qtfe::MainWindow>(*fmMainform);
        help = std::make_unique<qtfe::HelpWindow>(*Form2, window.get());
        frontEnd->SetMainWidget(window.get());
        frontEnd->RegisterModal(*Form2, [this] { help->ShowModal(); });
    }

    void TearDown() override {
        frontEnd->UnregisterModal(*Form2);
        ui::Application().SetFrontEnd(nullptr);
        DestroyForms();
        help.reset();
        window.reset();
        frontEnd.reset();
        prefixEnv.reset();
    }

    testsupport::WinePrefix prefix;
    std::unique_ptr<testsupport::ScopedEnv> prefixEnv;
    std::unique_ptr<qtfe::QtFrontEnd> frontEnd;
    std::unique_ptr<qtfe::MainWindow> window;
    std::unique_ptr<qtfe::HelpWindow> help;
};
