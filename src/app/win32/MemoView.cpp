#include "app/win32/MemoView.h"

namespace w32fe {

std::string EditText(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < line.size() && line[i + 1] == '\n') ++i;
        } else if (c == '\0') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

MemoView::MemoView(ui::TMemo& model, HWND parent, HFONT font)
    : model_(model) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL |
                  ES_NOHIDESEL | ES_WANTRETURN;
    // Without ES_AUTOHSCROLL and a horizontal bar the control wraps long lines at its edge.
    if (!model.WordWrap) style |= ES_AUTOHSCROLL;
    if (model.ScrollBars == ui::TScrollStyle::Vertical ||
        model.ScrollBars == ui::TScrollStyle::Both)
        style |= WS_VSCROLL;
    if (model.ScrollBars == ui::TScrollStyle::Horizontal ||
        model.ScrollBars == ui::TScrollStyle::Both)
        style |= WS_HSCROLL;
    if (model.ReadOnly) style |= ES_READONLY;
    edit_ = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", style, model.Left, model.Top,
                            model.Width, model.Height, parent, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
    SendMessageA(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The control's own limit (32 K) would cut a long search's report short.
    SendMessageA(edit_, EM_SETLIMITTEXT, 0, 0);
    EnableWindow(edit_, model.Enabled());

    Reset();
    connections_.emplace_back(
        model.Lines.Added.Connect([this](int index) { Append(model_.Lines[index]); }));
    connections_.emplace_back(model.Lines.Cleared.Connect([this] {
        SetWindowTextA(edit_, "");
        lines_ = 0;
    }));
    connections_.emplace_back(
        model.Changed.Connect([this] { EnableWindow(edit_, model_.Enabled()); }));
}

MemoView::~MemoView() {
    connections_.clear();
    if (IsWindow(edit_)) DestroyWindow(edit_);
}

void MemoView::Reset() {
    SetWindowTextA(edit_, "");
    lines_ = 0;
    for (const auto& line : model_.Lines.Lines()) Append(line);
}

void MemoView::Append(const std::string& line) {
    // The first line goes in without a break before it, so a report that starts with an empty
    // line keeps it; every later one starts a new line after whatever the text holds.
    const std::string text = (lines_ > 0 ? "\r\n" : "") + EditText(line);
    const LRESULT end = GetWindowTextLengthA(edit_);
    SendMessageA(edit_, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    SendMessageA(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    ++lines_;
    // Adding a line puts the caret after it and brings it into view, as the toolkit's memo does.
    SendMessageA(edit_, EM_SCROLLCARET, 0, 0);
}

void MemoView::ScrollToTop() {
    SendMessageA(edit_, EM_SETSEL, 0, 0);
    SendMessageA(edit_, EM_SCROLLCARET, 0, 0);
    SendMessageA(edit_, WM_VSCROLL, SB_TOP, 0);
}

}  // namespace w32fe
