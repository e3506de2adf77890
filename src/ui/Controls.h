// Small models of the toolkit's controls. A front end renders them and mirrors their changes;
// the program's logic only ever talks to these.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ui {

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// Observers of a model: a front end subscribes to mirror changes.
template <class... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;
    void Connect(Slot slot) { slots_.push_back(std::move(slot)); }
    void Emit(Args... args) const {
        for (const auto& s : slots_) s(args...);
    }

private:
    std::vector<Slot> slots_;
};

// A component belongs to its owner, which destroys it with itself.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    std::string Name;
    long Tag = 0;

private:
    void Remove(TComponent* child);
    TComponent* owner_;
    std::vector<TComponent*> owned_;
};

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner = nullptr) : TComponent(owner) {}
    int Left = 0, Top = 0, Width = 0, Height = 0;
    std::string Hint;
    bool ShowHint = false;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    Signal<> Changed;  // any visible property changed

protected:
    bool enabled_ = true;
};

class TLabel : public TControl {
public:
    using TControl::TControl;
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

private:
    std::string caption_;
};

class TSpeedButton : public TControl {
public:
    using TControl::TControl;
    std::string Caption;
    TNotifyEvent OnClick;
    // A click acts only while the button is enabled, as on the screen.
    void Click();
};

// An ordered list of text lines.
class TStrings {
public:
    void Add(const std::string& line);
    void Clear();
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int i) const { return lines_.at(static_cast<std::size_t>(i)); }
    const std::vector<std::string>& Lines() const { return lines_; }
    // The lines joined with CR LF after each, as the toolkit's Text gives them.
    std::string Text() const;

    Signal<int> Added;  // index of the new line
    Signal<> Cleared;

private:
    std::vector<std::string> lines_;
};

class TRadioGroup : public TControl {
public:
    using TControl::TControl;
    std::string Caption;
    std::vector<std::string> Items;
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);

private:
    int itemIndex_ = -1;
};

enum class TScrollStyle { None, Horizontal, Vertical, Both };

class TMemo : public TControl {
public:
    using TControl::TControl;
    TStrings Lines;
    TScrollStyle ScrollBars = TScrollStyle::None;
    bool WordWrap = true;
    bool ReadOnly = false;
};

enum class TAlign { None, Top, Bottom, Client };

class TPanel : public TControl {
public:
    using TControl::TControl;
    TAlign Align = TAlign::None;
};

enum class TPosition { Designed, ScreenCenter };

class TForm : public TControl {
public:
    using TControl::TControl;
    std::string Caption;
    int ClientWidth = 0, ClientHeight = 0;
    TPosition Position = TPosition::Designed;
    std::string FontName = "MS Sans Serif";
    int FontSize = 8;
    bool Sizeable = true;
    bool AutoScroll = false;
    bool Visible = false;
    // Shows the form modally through the front end; returns when the user closed it.
    void ShowModal();
};

}  // namespace ui
