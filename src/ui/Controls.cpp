/*
 * Holds the controls' state and tells observers when it changes. Setters store the new value
 * before they emit and stay silent when it is already held, so an observer that writes the same
 * value back starts no endless round.
 */
#include "ui/Controls.h"

#include <algorithm>

#include "ui/Application.h"

namespace ui {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->owned_.push_back(this);
}

TComponent::~TComponent() {
    // Owned components go first, newest first, while the owner is still whole.
    while (!owned_.empty()) {
        TComponent* child = owned_.back();
        owned_.pop_back();
        // Cleared so that the child's destructor does not call Remove on the owner that is
        // deleting it.
        child->owner_ = nullptr;
        delete child;
    }
    if (owner_) owner_->Remove(this);
}

void TComponent::Remove(TComponent* child) {
    owned_.erase(std::remove(owned_.begin(), owned_.end(), child), owned_.end());
}

void TControl::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    Changed.Emit();
}

void TLabel::SetCaption(const std::string& caption) {
    if (caption_ == caption) return;
    caption_ = caption;
    Changed.Emit();
}

void TCheckBox::SetChecked(bool checked) {
    if (checked_ == checked) return;
    checked_ = checked;
    Changed.Emit();
}

void TSpeedButton::Click() {
    if (Enabled() && OnClick) OnClick(this);
}

void TStrings::Add(const std::string& line) {
    lines_.push_back(line);
    Added.Emit(static_cast<int>(lines_.size()) - 1);
}

void TStrings::Clear() {
    lines_.clear();
    Cleared.Emit();
}

std::string TStrings::Text() const {
    std::string text;
    for (const auto& l : lines_) {
        text += l;
        text += "\r\n";
    }
    return text;
}

void TRadioGroup::SetItemIndex(int index) {
    // Out of range means no selection: with three Items, 3 becomes -1. Done before the comparison,
    // so a repeated bad index emits nothing.
    if (index < -1 || index >= static_cast<int>(Items.size())) index = -1;
    if (itemIndex_ == index) return;
    itemIndex_ = index;
    Changed.Emit();
}

void TForm::ShowModal() { Application().ShowModal(*this); }

}  // namespace ui

