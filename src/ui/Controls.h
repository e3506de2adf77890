// Small models of the toolkit's controls. A front end renders them and mirrors their changes;
// the program's logic only ever talks to these.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ui {

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// What a connection points at: the signal's slot, switched off by a disconnect. The signal
// owns it, a connection only watches it, so either may go first.
struct SlotLink {
    bool connected = true;
};

// A handle on one connection. Dropping it leaves the slot connected, which is what a caller
// wants whose slot lives as long as the signal; Disconnect, or a ScopedConnection, ends it.
class Connection {
public:
    Connection() = default;
    explicit Connection(std::weak_ptr<SlotLink> link) : link_(std::move(link)) {}
    void Disconnect() {
        if (auto link = link_.lock()) link->connected = false;
        link_.reset();
    }
    bool Connected() const {
        auto link = link_.lock();
        return link && link->connected;
    }

private:
    std::weak_ptr<SlotLink> link_;
};

// A connection that ends with its owner: an observer that dies before the model it mirrors
// holds its connections in these, and no slot of it runs afterwards.
class ScopedConnection {
public:
    ScopedConnection() = default;
    ScopedConnection(Connection c) : c_(std::move(c)) {}  // NOLINT: taken from Connect as is
    ~ScopedConnection() { c_.Disconnect(); }
    ScopedConnection(ScopedConnection&& other) noexcept : c_(std::exchange(other.c_, {})) {}
    ScopedConnection& operator=(ScopedConnection&& other) noexcept {
        if (this != &other) {
            c_.Disconnect();
            c_ = std::exchange(other.c_, {});
        }
        return *this;
    }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    bool Connected() const { return c_.Connected(); }

private:
    Connection c_;
};

// Observers of a model: a front end subscribes to mirror changes. Used on one thread only.
template <class... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    Signal() = default;
    // A copy of a model starts without observers: they watch the original.
    Signal(const Signal&) {}
    Signal& operator=(const Signal&) { return *this; }

    Connection Connect(Slot slot) {
        Prune();
        auto entry = std::make_shared<Entry>();
        entry->slot = std::move(slot);
        slots_.push_back(entry);
        return Connection(entry);
    }

    // A slot may disconnect itself or any other, connect more, or destroy the signal: the
    // emit works on its own list of the slots that were connected when it began, and skips
    // one that was disconnected meanwhile.
    void Emit(Args... args) const {
        Prune();
        if (slots_.empty()) return;
        const std::vector<std::shared_ptr<Entry>> now = slots_;
        for (const auto& e : now)
            if (e->connected) e->slot(args...);
    }

private:
    struct Entry : SlotLink {
        Slot slot;
    };
    void Prune() const {
        std::erase_if(slots_, [](const std::shared_ptr<Entry>& e) { return !e->connected; });
    }
    mutable std::vector<std::shared_ptr<Entry>> slots_;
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

// A box the user ticks or clears; `Changed` tells both its state and its being enabled.
class TCheckBox : public TControl {
public:
    using TControl::TControl;
    std::string Caption;
    bool Checked() const { return checked_; }
    void SetChecked(bool checked);

private:
    bool checked_ = false;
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
