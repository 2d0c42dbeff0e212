#include "Quendel/UI/Settings/HotkeyField.hpp"

#include "Quendel/Core/Hotkeys/ModifierHotkey.hpp"
#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/FocusRing.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Shapes.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/StateFade.hpp"
#include "Quendel/UI/Design/TokenLabel.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/QtText.hpp"
#include "Quendel/UI/Settings/KeyEvents.hpp"

#include "Platform/Desktop/KeyCodes.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace quendel::ui {

namespace {

namespace EventFlag = platform::desktop::EventFlag;

constexpr double fieldCornerRadius = 7;

}  // namespace

// ---- Catcher

HotkeyCatcherView::HotkeyCatcherView(QWidget* parent) : KeyRecordingView(parent) {
    setFocusPolicy(Qt::ClickFocus);
}

void HotkeyCatcherView::setRecording(bool recording) {
    recording_ = recording;
    heldModifiers_.clear();
    loneModifier_.reset();
}

void HotkeyCatcherView::tellHeld() {
    std::uint64_t flags = 0;
    for (const auto& [keyCode, flag] : heldModifiers_) flags |= flag;
    if (onHeld) onHeld(Hotkey::displayHeld(flags));
}

void HotkeyCatcherView::keyPressEvent(QKeyEvent* event) {
    if (recording_) {
        takeKey(*event, true);
    } else {
        QWidget::keyPressEvent(event);
    }
}

void HotkeyCatcherView::keyReleaseEvent(QKeyEvent* event) {
    if (recording_) {
        takeKey(*event, false);
    } else {
        QWidget::keyReleaseEvent(event);
    }
}

// While recording every key is the catcher's; the auto-repeats of a held key are neither presses nor releases.
void HotkeyCatcherView::takeKey(QKeyEvent& event, bool down) {
    event.accept();
    if (event.isAutoRepeat()) return;
    const std::optional<KeyEvent> key = keyEvent(event);
    if (key && down) {
        keyDown(*key);
    } else if (key) {
        keyUp(*key);
    } else if (down) {
        loneModifier_.reset();
        refuseUnknownKey();
    }
}

void HotkeyCatcherView::keyDown(const KeyEvent& event) {
    if (!recording_) return;
    if (isModifierKey(event.keyCode)) {
        // A modifier going down is most often the start of a combination, so it is taken only as it comes up
        // alone: with no other modifier down before it (seen here, or held as recording began, which the event's
        // flags tell) and no key after it. Caps Lock names no side and is never taken.
        heldModifiers_.erase(event.keyCode);
        const auto side = ModifierHotkey::sideName(event);
        constexpr std::uint64_t modifiers = EventFlag::shift | EventFlag::control | EventFlag::option |
                                            EventFlag::command | EventFlag::function;
        const bool alone = side && heldModifiers_.empty() &&
                           (event.modifierFlags & modifiers & ~ModifierHotkey::side(*side)->flag) == 0;
        heldModifiers_[event.keyCode] = side ? ModifierHotkey::side(*side)->flag : 0;
        loneModifier_ = alone ? std::optional(event.keyCode) : std::nullopt;
        tellHeld();
        return;
    }
    // Any other key makes a held modifier part of a combination.
    loneModifier_.reset();
    if (event.keyCode == escapeKeyCode) {
        if (onCancel) onCancel();
        return;
    }
    const auto result = Hotkey::result(event);
    if (const auto* choice = std::get_if<Hotkey::Choice>(&result)) {
        if (onCapture) onCapture(*choice);
        return;
    }
    refuseUnknownKey();
}

void HotkeyCatcherView::keyUp(const KeyEvent& event) {
    if (!recording_) return;
    if (heldModifiers_.erase(event.keyCode) != 0) tellHeld();
    if (loneModifier_ != event.keyCode) return;
    loneModifier_.reset();
    if (const auto side = ModifierHotkey::sideName(event); side && onCapture) {
        onCapture({*side, L(Phrase::hotkeyAccessibilityWarning)});
    }
}

void HotkeyCatcherView::refuseUnknownKey() {
    QApplication::beep();
    if (onReject) onReject(L(Phrase::hotkeyUnknownKey));
}

void HotkeyCatcherView::otherMouseDown(int number) {
    if (!recording_) return;
    if (onCapture) onCapture({"mouse" + std::to_string(number), L(Phrase::hotkeyAccessibilityWarning)});
}

void HotkeyCatcherView::mousePressEvent(QMouseEvent* event) {
    // The primary and secondary buttons belong to the key cap in front; every other button is a hotkey.
    const int number = buttonNumber(event->button());
    if (recording_ && number >= 2) {
        event->accept();
        otherMouseDown(number);
        return;
    }
    QWidget::mousePressEvent(event);
}

// ---- Key cap

HotkeyKeyCap::HotkeyKeyCap(QWidget* parent) : QAbstractButton(parent), fade_(new StateFade(this, 0)) {
    setFont(Typography::keycap());
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void HotkeyKeyCap::setRecording(bool recording) {
    if (recording_ == recording) return;
    recording_ = recording;
    update();
}

QColor HotkeyKeyCap::fillColor() const {
    if (recording_) return Palette::selection().resolve(this);
    // Hover eases between the resting fill and the selection at 0.7.
    return mixed(Palette::cardHover().resolve(this), withOpacity(Palette::selection().resolve(this), 0.7),
                 fade_->value());
}

QSize HotkeyKeyCap::sizeHint() const {
    return {HotkeyField::width, QFontMetrics(font()).height() + 2 * 6};
}

void HotkeyKeyCap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(QRectF(rect()), fieldCornerRadius), fillColor());
    painter.setPen((recording_ ? Palette::secondary() : Palette::label()).resolve(this));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, width() - 8));
}

void HotkeyKeyCap::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    fade_->setTarget(1);
}

void HotkeyKeyCap::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    fade_->setTarget(0);
}

// ---- Field

HotkeyField::HotkeyField(std::function<std::string()> combination, std::function<void(const std::string&)> store,
                         QWidget* parent)
    : QWidget(parent), combination_(std::move(combination)), store_(std::move(store)) {
    auto* stack = verticalStack(this, 4);
    // The catcher lies behind the key cap: clicks of the extra buttons that the cap does not take reach it.
    catcher_ = new HotkeyCatcherView(this);
    auto* catcherLayout = verticalStack(catcher_, 0, {2, 2, 2, 2});  // room for the focus ring
    keyCap_ = new HotkeyKeyCap(catcher_);
    catcherLayout->addWidget(keyCap_);
    stack->addWidget(catcher_, 0, Qt::AlignRight);
    ring_ = focusRing(keyCap_, false, fieldCornerRadius);

    message_ = new TokenLabel({}, Typography::caption(), &Palette::attention(), this);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    message_->setMaximumWidth(240);
    message_->hide();
    stack->addWidget(message_, 0, Qt::AlignRight);

    QObject::connect(keyCap_, &QAbstractButton::clicked, this, [this] {
        problem_.reset();
        setRecording(true);
    });
    catcher_->onCapture = [this](const Hotkey::Choice& choice) {
        store_(choice.text);
        problem_.reset();
        caution_ = choice.warning;
        setRecording(false);
    };
    catcher_->onCancel = [this] { setRecording(false); };
    // Live feedback while a combination is being held down.
    catcher_->onHeld = [this](const std::string& held) {
        held_ = held;
        showState();
    };
    catcher_->onReject = [this](const std::string& message) {
        problem_ = message;
        showState();
    };
    showState();
}

std::optional<std::string> HotkeyField::message() const {
    if (recording_ && problem_) return problem_;
    return caution_;
}

void HotkeyField::refresh() {
    showState();
}

void HotkeyField::setRecording(bool recording) {
    recording_ = recording;
    held_.clear();
    catcher_->setRecording(recording);
    if (!recording && catcher_->hasFocus()) catcher_->clearFocus();
    showState();
}

void HotkeyField::showState() {
    if (recording_) {
        // Every drawing while recording asks for the keyboard again (the focus may have moved elsewhere), on the
        // next turn of the event loop, as the window may only now be taking key events.
        QTimer::singleShot(0, catcher_, [catcher = catcher_] {
            if (catcher->isRecording() && catcher->window() && !catcher->hasFocus()) {
                catcher->setFocus(Qt::OtherFocusReason);
            }
        });
    }
    keyCap_->setRecording(recording_);
    const std::string waiting = held_.empty() ? L(Phrase::hotkeyPressKey) : held_;
    keyCap_->setText(q(recording_ ? waiting : Hotkey::display(combination_())));
    keyCap_->setToolTip(q(L(recording_ ? Phrase::hotkeyRecordingHelp : Phrase::hotkeySetHelp)));
    ring_->setShown(recording_);
    const auto shown = message();
    message_->setText(shown ? q(*shown) : QString());
    // As wide as its one line would be, up to 240; longer messages wrap within that.
    message_->setFixedWidth(std::min(240, message_->fontMetrics().horizontalAdvance(message_->text()) + 2));
    message_->setVisible(shown.has_value());
}

}  // namespace quendel::ui
