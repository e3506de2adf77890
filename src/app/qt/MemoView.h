// A memo model shown in a QPlainTextEdit: lines added to the model are appended to the view
// (which follows them to the end), a clear empties it. What the user types stays in the view.
#pragma once

#include <QPlainTextEdit>

#include <vector>

#include "ui/Controls.h"

namespace qtfe {

class MemoView : public QPlainTextEdit {
public:
    MemoView(ui::TMemo& model, QWidget* parent);
    ~MemoView() override;

    // Number of lines the view got from the model since its last clear.
    int ModelLines() const { return lines_; }
    void ScrollToTop();

private:
    void Append(const std::string& line);
    void Reset();
    ui::TMemo& model_;
    std::vector<ui::ScopedConnection> connections_;  // the view mirrors only while it lives
    int lines_ = 0;
};

}  // namespace qtfe
