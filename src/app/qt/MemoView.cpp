#include "app/qt/MemoView.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "app/qt/QtFrontEnd.h"

namespace qtfe {

MemoView::MemoView(ui::TMemo& model, QWidget* parent)
    : QPlainTextEdit(parent), model_(model), alive_(std::make_shared<bool>(true)) {
    setObjectName(QString::fromStdString(model.Name));
    setLineWrapMode(model.WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    const bool vertical = model.ScrollBars == ui::TScrollStyle::Vertical ||
                          model.ScrollBars == ui::TScrollStyle::Both;
    const bool horizontal = model.ScrollBars == ui::TScrollStyle::Horizontal ||
                            model.ScrollBars == ui::TScrollStyle::Both;
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setReadOnly(model.ReadOnly);
    // A long search appends thousands of lines; an undo history of them helps nobody.
    setUndoRedoEnabled(false);

    Reset();
    auto alive = alive_;
    model.Lines.Added.Connect([this, alive](int index) {
        if (*alive) Append(model_.Lines[index]);
    });
    model.Lines.Cleared.Connect([this, alive] {
        if (*alive) {
            clear();
            lines_ = 0;
        }
    });
    model.Changed.Connect([this, alive] {
        if (*alive) setEnabled(model_.Enabled());
    });
}

MemoView::~MemoView() { *alive_ = false; }

void MemoView::Reset() {
    clear();
    lines_ = 0;
    for (const auto& line : model_.Lines.Lines()) Append(line);
}

void MemoView::Append(const std::string& line) {
    // The document always holds one block; the first line goes into it, so a report that
    // starts with an empty line keeps it.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (lines_ > 0) cursor.insertBlock();
    cursor.insertText(Text(line));
    ++lines_;
    // Adding a line puts the caret after it and brings it into view, as the toolkit's memo does.
    setTextCursor(cursor);
    ensureCursorVisible();
}

void MemoView::ScrollToTop() {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::Start);
    setTextCursor(cursor);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

}  // namespace qtfe
