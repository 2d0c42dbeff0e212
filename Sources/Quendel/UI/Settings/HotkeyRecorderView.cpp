/*
 * A key cap that records one hotkey. A left click takes the focus and starts recording. The next
 * non-modifier key or extra mouse button is then checked and turned into text such as
 * "ctrl+shift+k" or "mouse3", reported through onCapture, and recording ends. Escape or a loss of
 * focus ends recording without a capture. A refusal goes through onReject and leaves recording on,
 * so the user can try again. Through takesAllKeys, the base class sends shortcut keys and Tab to
 * keyPressEvent only while recording.
 */
#include "Quendel/UI/Settings/HotkeyRecorderView.hpp"

#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Design/Palette.hpp"
#include "Quendel/UI/Design/Typography.hpp"
#include "Quendel/UI/Settings/KeyEvents.hpp"

#include "Platform/Desktop/KeyCodes.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quendel::ui {

namespace {

namespace EventFlag = platform::desktop::EventFlag;

// The desktop's accent: its highlight colour.
QColor accent() { return QApplication::palette().color(QPalette::Highlight); }

}  // namespace

HotkeyRecorderView::HotkeyRecorderView(QWidget* parent) : KeyRecordingView(parent) {
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

const std::map<std::uint16_t, std::string>& HotkeyRecorderView::namesByKeyCode() {
    return Hotkey::namesByKeyCode();
}

QString HotkeyRecorderView::shownText() const {
    // Shows the prompt phrase while recording, otherwise the owner's combination in
    // Hotkey::display's form.
    return QString::fromStdString(recording_ ? L(Phrase::hotkeyPressCombination) : Hotkey::display(combination));
}

void HotkeyRecorderView::setRecording(bool recording) {
    recording_ = recording;
    update();
    // The callback fires on every call, changed or not, so listeners can hear false more than once
    // when one ending runs through both endRecording and focusOutEvent.
    if (onRecordingChange) onRecordingChange(recording);
}

// Ends recording and gives up the keyboard focus, which ends it once more (as resigning does).
void HotkeyRecorderView::endRecording() {
    setRecording(false);
    if (hasFocus()) clearFocus();
}

void HotkeyRecorderView::mousePressEvent(QMouseEvent* event) {
    // The focus is taken before recording starts; clicking again while recording just starts it
    // again.
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        setRecording(true);
        return;
    }
    // The secondary button has no handler here; every other button is an extra one.
    if (event->button() != Qt::RightButton && recording_) {
        // Here the number is 2 or more (the middle button is 2), and the modifiers come from the
        // mouse event itself.
        otherMouseDown(buttonNumber(event->button()), modifierFlags(event->modifiers()));
        return;
    }
    QWidget::mousePressEvent(event);
}

void HotkeyRecorderView::keyPressEvent(QKeyEvent* event) {
    if (!recording_) {
        QWidget::keyPressEvent(event);
        return;
    }
    const std::optional<KeyEvent> key = keyEvent(*event);
    // A lone modifier only changes what is held: nothing to record yet.
    if (key && isModifierKey(key->keyCode)) return;
    // A key with no virtual code still goes through keyDown, with 0xffff as its code and the
    // event's modifiers, so it meets the same lookup and refusal as any other key.
    keyDown(key.value_or(KeyEvent{0xffff, modifierFlags(event->modifiers())}));
}

void HotkeyRecorderView::keyDown(const KeyEvent& event) {
    if (!recording_) return;
    // Escape is checked before the name table, so it can never be recorded.
    if (event.keyCode == escapeKeyCode) {
        endRecording();
        return;
    }
    const auto name = namesByKeyCode().find(event.keyCode);
    // An unknown code is refused and recording stays on.
    if (name == namesByKeyCode().end()) {
        if (onReject) onReject(L(Phrase::hotkeyUnsupportedKey));
        return;
    }
    // Shift alone does not guard a typing key: any text field would take it first.
    const bool guarded = event.modifierFlags & (EventFlag::control | EventFlag::option | EventFlag::command);
    // Control, Option or Command lets any named key through; otherwise, with Shift or with nothing
    // held, the key's name must be in standaloneKeys.
    if (!guarded && Hotkey::standaloneKeys().count(name->second) == 0) {
        if (onReject) onReject(L(Phrase::hotkeyNeedsModifier));
        return;
    }
    finish(event.modifierFlags, name->second);
}

void HotkeyRecorderView::otherMouseDown(int number, std::uint64_t flags) {
    if (!recording_) return;
    // Left (0) and right (1) are refused when this is called directly; the press handler never
    // sends them here.
    if (number < 2) {
        if (onReject) onReject(L(Phrase::hotkeyMainButtonsTaken));
        return;
    }
    // For example, button 3 with Control held becomes "ctrl+mouse3".
    finish(flags, "mouse" + std::to_string(number));
}

void HotkeyRecorderView::finish(std::uint64_t flags, const std::string& key) {
    std::string text;
    // The order is always ctrl, alt, shift, cmd, whatever order the keys went down in: Shift then
    // Control with "k" gives "ctrl+shift+k". The function flag is never written.
    for (const auto& [flag, word] : {std::pair{EventFlag::control, "ctrl"}, std::pair{EventFlag::option, "alt"},
                                     std::pair{EventFlag::shift, "shift"}, std::pair{EventFlag::command, "cmd"}}) {
        if (flags & flag) text += std::string(word) + "+";
    }
    text += key;
    if (onCapture) onCapture(text);
    // Drawn after the owner heard of it, so a combination stored in the callback shows at once.
    endRecording();
}

void HotkeyRecorderView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Clicking or tabbing elsewhere ends recording with no capture and no rejection.
    setRecording(false);
}

void HotkeyRecorderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1-point idle stroke on pixel centres; the corners have radius
    // 6.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const QColor highlight = accent();
    // While recording, the fill is the desktop highlight at 18% opacity, drawn with a 1.5 stroke
    // in the highlight colour.
    painter.fillPath(path, recording_ ? withOpacity(highlight, 0.18) : Palette::selection().resolve(this));
    painter.strokePath(path, recording_ ? QPen(highlight, 1.5) : QPen(Palette::separator().resolve(this), 1.0));
    // The text is 11 points while recording and 13 when idle.
    painter.setFont(systemFont(recording_ ? 11 : 13, QFont::Medium));
    painter.setPen(recording_ ? highlight : Palette::label().resolve(this));
    // Measured and centred.
    const QString text = shownText();
    const QFontMetricsF metrics(painter.font());
    const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
    // The text's rectangle is exactly its measured size, centred in the view; nothing is elided,
    // so text wider than the view starts left of 0.
    painter.drawText(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

}  // namespace quendel::ui
