// Looks at another program's window the way a user would find things on the screen: where a
// window or one of its controls is, and what an edit control shows. The window test runs it
// under Wine beside quorvane.exe and clicks what it reports with a real X pointer.
//
//   WindowProbe window  TITLE            -> "left top right bottom enabled|disabled"
//   WindowProbe control TITLE TEXT       -> "x y", the screen point in the middle of the control
//   WindowProbe text    TITLE CLASS [N]  -> the text of the N-th (from 0) control of that class
//   WindowProbe state   TITLE TEXT       -> "enabled" or "disabled"
//   WindowProbe rect    TITLE TEXT       -> "left top width height" in the window's client
//                                           area; TEXT "class:NAME" names the first control
//                                           of that class instead
//   WindowProbe lines   TITLE CLASS      -> the lines the first control of that class (an edit)
//                                           shows, each as "H|text" when a line break of the
//                                           text ends it or "S|text" when the control wrapped it
//   WindowProbe close   TITLE            -> asks the window to close, as its close box does
// The probe is DPI-aware, so at any resolution it reads the places the program set.
// Exit status 0 when found, 1 when not (yet), 2 on a usage error.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Search {
    std::string text;
    std::string cls;
    int skip = 0;
    HWND found = nullptr;
};

std::string TextOf(HWND w) {
    // WM_GETTEXT crosses processes for the system's controls; the time-out keeps a hung
    // window from hanging the probe.
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return {};
    std::vector<char> buf(length + 1, '\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutA(w, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()),
                             SMTO_ABORTIFHUNG, 5000, &got))
        return {};
    return std::string(buf.data(), got);
}

BOOL CALLBACK Visit(HWND w, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    if (!s->cls.empty()) {
        char cls[64] = {};
        GetClassNameA(w, cls, sizeof cls);
        if (lstrcmpiA(cls, s->cls.c_str()) != 0) return TRUE;
        if (s->skip-- > 0) return TRUE;
        s->found = w;
        return FALSE;
    }
    if (TextOf(w) == s->text) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

HWND Child(HWND top, Search s) {
    EnumChildWindows(top, Visit, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

struct TopSearch {
    const char* title;
    HWND found = nullptr;
};

BOOL CALLBACK VisitTop(HWND w, LPARAM lp) {
    auto* s = reinterpret_cast<TopSearch*>(lp);
    char title[256] = {};
    GetWindowTextA(w, title, sizeof title);
    if (!IsWindowVisible(w) || lstrcmpA(title, s->title) != 0) return TRUE;
    s->found = w;
    return FALSE;
}

// The visible top-level window of that title. FindWindow would take the first of the title
// in z-order, and while activation moves after a modal window closes that can be a hidden one.
HWND VisibleWindow(const char* title) {
    TopSearch s{title};
    EnumWindows(VisitTop, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

}  // namespace

int main(int argc, char** argv) {
    // The text goes out byte for byte: the report's own CR LF, not one with another CR.
    _setmode(_fileno(stdout), _O_BINARY);
    SetProcessDPIAware();
    if (argc < 3) {
        std::fprintf(stderr, "usage: WindowProbe window|control|text|state|close TITLE [...]\n");
        return 2;
    }
    const std::string mode = argv[1];
    HWND top = VisibleWindow(argv[2]);
    if (!top) {
        std::fprintf(stderr, "WindowProbe: no visible window \"%s\"\n", argv[2]);
        return 1;
    }
    RECT r;
    if (mode == "close") {
        PostMessageA(top, WM_CLOSE, 0, 0);
        return 0;
    }
    if (mode == "window") {
        GetWindowRect(top, &r);
        std::printf("%ld %ld %ld %ld %s\n", r.left, r.top, r.right, r.bottom,
                    IsWindowEnabled(top) ? "enabled" : "disabled");
        return 0;
    }
    if (argc < 4) return 2;
    if (mode == "control" || mode == "state" || mode == "rect") {
        Search s;
        s.text = argv[3];
        if (s.text.rfind("class:", 0) == 0) s.cls = s.text.substr(6);
        HWND c = Child(top, s);
        if (!c) {
            std::fprintf(stderr, "WindowProbe: no control \"%s\" in \"%s\"\n", argv[3], argv[2]);
            return 1;
        }
        if (mode == "state") {
            std::printf("%s\n", IsWindowEnabled(c) ? "enabled" : "disabled");
            return 0;
        }
        GetWindowRect(c, &r);
        if (mode == "rect") {
            MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&r), 2);
            std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
            return 0;
        }
        std::printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return 0;
    }
    if (mode == "text") {
        Search s;
        s.cls = argv[3];
        s.skip = argc > 4 ? std::atoi(argv[4]) : 0;
        HWND c = Child(top, s);
        if (!c) return 1;
        const std::string text = TextOf(c);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (mode == "lines") {
        Search s;
        s.cls = argv[3];
        HWND c = Child(top, s);
        if (!c) return 1;
        const std::string text = TextOf(c);
        const auto count = static_cast<int>(SendMessageA(c, EM_GETLINECOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            const auto start = static_cast<std::size_t>(SendMessageA(c, EM_LINEINDEX, i, 0));
            const auto length =
                static_cast<std::size_t>(SendMessageA(c, EM_LINELENGTH, start, 0));
            if (start > text.size()) break;
            const std::string line = text.substr(start, length);
            const std::size_t end = start + length;
            const bool hard = end >= text.size() || text[end] == '\r' || text[end] == '\n';
            std::printf("%c|%s\n", hard ? 'H' : 'S', line.c_str());
        }
        return 0;
    }
    return 2;
}
