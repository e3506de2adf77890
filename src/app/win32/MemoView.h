// A memo model shown in a multi-line EDIT: lines added to the model are appended to the view
// (which follows them to the end), a clear empties it. What the user types stays in the view.
#pragma once

#include "app/win32/Win32FrontEnd.h"

#include <string>
#include <vector>

#include "ui/Controls.h"

namespace w32fe {

class MemoView {
public:
    MemoView(ui::TMemo& model, HWND parent, HFONT font);
    ~MemoView();
    MemoView(const MemoView&) = delete;
    MemoView& operator=(const MemoView&) = delete;

    HWND Handle() const { return edit_; }
    // Number of lines the view got from the model since its last clear.
    int ModelLines() const { return lines_; }
    void ScrollToTop();

private:
    void Append(const std::string& line);
    void Reset();
    ui::TMemo& model_;
    std::vector<ui::ScopedConnection> connections_;  // the view mirrors only while it lives
    HWND edit_;
    int lines_ = 0;
};

// A report line as the edit control shows it: a line break inside it (CR, LF or both) becomes
// the control's CR LF, and a NUL byte, which would end the text early, a space.
std::string EditText(const std::string& line);

}  // namespace w32fe
