// The main window in process, told that its monitor's resolution changed (WM_DPICHANGED, as
// Windows sends it when the window moves to a monitor of another resolution): every control
// goes to the form's place scaled to the new resolution, the form's font to the new size, the
// window to the rectangle Windows suggests. Prints what it sees; exit status 0 when all is in
// place, 1 otherwise.
// The models first: the platform layer's names are also <windows.h>'s macros.
#include "app/forms/FormPlaces.h"
#include "app/forms/Unit1.h"
#include "app/forms/Unit2.h"

#include "app/win32/MainWindow.h"
#include "app/win32/Win32FrontEnd.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace {

struct Find {
    std::string text, cls;
    HWND found = nullptr;
};

BOOL CALLBACK Visit(HWND w, LPARAM lp) {
    auto* f = reinterpret_cast<Find*>(lp);
    char buf[256] = {};
    if (!f->cls.empty()) {
        GetClassNameA(w, buf, sizeof buf);
        if (lstrcmpiA(buf, f->cls.c_str()) != 0) return TRUE;
    } else {
        GetWindowTextA(w, buf, sizeof buf);
        if (f->text != buf) return TRUE;
    }
    f->found = w;
    return FALSE;
}

bool Near(long a, long b) { return std::labs(a - b) <= 1; }

}  // namespace

int main() {
    SetProcessDPIAware();
    CreateForms();
    w32fe::RegisterWindowClasses(GetModuleHandleA(nullptr));
    int failed = 0;
    {
        w32fe::Win32FrontEnd frontEnd;
        w32fe::MainWindow window(*fmMainform, frontEnd);
        HWND top = window.Handle();
        for (int dpi : {144, 96, 192, w32fe::ScreenDpi()}) {
            // Windows suggests the window with the client area the form's at the new resolution.
            RECT suggested{40, 30, 40 + w32fe::Scale(fmMainform->ClientWidth, dpi),
                           30 + w32fe::Scale(fmMainform->ClientHeight, dpi)};
            AdjustWindowRectEx(&suggested, static_cast<DWORD>(GetWindowLongPtrA(top, GWL_STYLE)),
                               FALSE, static_cast<DWORD>(GetWindowLongPtrA(top, GWL_EXSTYLE)));
            SendMessageA(top, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                         reinterpret_cast<LPARAM>(&suggested));
            RECT r;
            GetWindowRect(top, &r);
            std::printf("%d DPI: window %ld %ld %ld %ld\n", dpi, r.left, r.top, r.right, r.bottom);
            if (!EqualRect(&r, &suggested)) {
                std::printf("  FAIL: not at the suggested %ld %ld %ld %ld\n", suggested.left,
                            suggested.top, suggested.right, suggested.bottom);
                failed = 1;
            }
            for (const auto& p : ControlPlaces(*fmMainform)) {
                Find f;
                if (auto* b = dynamic_cast<const ui::TSpeedButton*>(p.control)) f.text = b->Caption;
                else if (auto* g = dynamic_cast<const ui::TRadioGroup*>(p.control)) f.text = g->Caption;
                else if (dynamic_cast<const ui::TMemo*>(p.control)) f.cls = "Edit";
                else continue;
                EnumChildWindows(top, Visit, reinterpret_cast<LPARAM>(&f));
                if (!f.found) {
                    std::printf("  FAIL: no %s\n", p.name.c_str());
                    failed = 1;
                    continue;
                }
                GetWindowRect(f.found, &r);
                MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&r), 2);
                const long want[] = {w32fe::Scale(p.left, dpi), w32fe::Scale(p.top, dpi),
                                     w32fe::Scale(p.width, dpi), w32fe::Scale(p.height, dpi)};
                const bool ok = Near(r.left, want[0]) && Near(r.top, want[1]) &&
                                Near(r.right - r.left, want[2]) && Near(r.bottom - r.top, want[3]);
                std::printf("  %-10s %ld %ld %ld %ld (form %d %d %d %d)%s\n", p.name.c_str(),
                            r.left, r.top, r.right - r.left, r.bottom - r.top, p.left, p.top,
                            p.width, p.height, ok ? "" : "  FAIL");
                if (!ok) failed = 1;
                // The control's font is the form's at the new resolution.
                LOGFONTA font{};
                auto* handle = reinterpret_cast<HFONT>(SendMessageA(f.found, WM_GETFONT, 0, 0));
                if (!handle || !GetObjectA(handle, sizeof font, &font) ||
                    font.lfHeight != -MulDiv(fmMainform->FontSize, dpi, 72)) {
                    std::printf("  FAIL: %s's font is %ld high, not %d\n", p.name.c_str(),
                                font.lfHeight, -MulDiv(fmMainform->FontSize, dpi, 72));
                    failed = 1;
                }
            }
        }
    }
    DestroyForms();
    std::printf(failed ? "FAILED\n" : "PASSED\n");
    return failed;
}
