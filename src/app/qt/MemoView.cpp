#include "app/qt/MemoView.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "app/qt/QtFrontEnd.h"

namespace qtfe {

MemoView::MemoView(ui::TMemo& model, QWidget* parent)
    : QPlainTextEdit(parent), model_(model) {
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
    connections_.emplace_back(
        model.Lines.Added.Connect([this](int index) { Append(model_.Lines[index]); }));
    connections_.emplace_back(model.Lines.Cleared.Connect([this] {
        clear();
        lines_ = 0;
    }));
    connections_.emplace_back(model.Changed.Connect([this] { setEnabled(model_.Enabled()); }));
}

MemoView::~MemoView() = default;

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
