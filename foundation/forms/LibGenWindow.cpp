/*
 * Tracks which keys are down, copies property values between objects of one class, and handles
 * redraw, positions and background colours of widgets. A startup hook installs an event filter on
 * the application object; the filter turns Qt key codes into virtual key codes and writes
 * gKeyDown, which IsKeyDown reads for keys that are neither modifiers nor mouse buttons.
 * CopyComponent walks the source's meta-object and writes the values that SameValue does not find
 * equal. The other helpers keep no state of their own.
 */
#include "foundation/forms/LibGenWindow.h"

#include "foundation/DialogColors.h"
#include "foundation/Logs.h"

#include <QApplication>
#include <QCursor>
#include <QDataStream>
#include <QEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMetaProperty>
#include <QVariant>
#include <QWidget>

#include <array>
#include <atomic>

constexpr QLatin1String kSourceUnit("LibGen");

namespace {

// ---- key state ----

std::array<std::atomic<bool>, 256> gKeyDown{};

// Qt's codes for A to Z and 0 to 9 equal the virtual key codes and pass unchanged. Function keys
// count up from 0x70, so F5 gives 0x70 + 4 = 0x74. A key not listed gives -1, which the filter
// ignores.
int VirtualKeyOf(int qtKey)
{
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) return qtKey;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 0x70 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    default: return -1;
    }
}

class TKeyStateFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            const int vk = VirtualKeyOf(key->key());
            // An auto-repeated release is followed by another press: the key is still down.
            if (vk >= 0 && !(event->type() == QEvent::KeyRelease && key->isAutoRepeat()))
                gKeyDown[static_cast<size_t>(vk)] = event->type() == QEvent::KeyPress;
            break;
        }
        case QEvent::ApplicationDeactivate:
            // Releases made while another program has the keyboard never reach us.
            for (auto& down : gKeyDown) down = false;
            break;
        default:
            break;
        }
        // The base class returns false, so the filter only watches and the event still reaches its
        // receiver.
        return QObject::eventFilter(watched, event);
    }
};

// Runs on the main thread when the application object is built.
void SetUpMainThreadHelpers()
{
    QCoreApplication* app = QCoreApplication::instance();
    // The application object is the filter's parent and deletes it, so no pointer has to be kept.
    app->installEventFilter(new TKeyStateFilter(app));
}


// Serialises a value with its type's own stream operator; an empty result also stands for a failed
// save.
QByteArray Streamed(const QVariant& value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    return value.metaType().save(stream, value.constData()) ? bytes : QByteArray();
}

// Pictures and icons have no ==: for them, what they would stream is compared.
bool SameValue(const QVariant& a, const QVariant& b)
{
    const QMetaType type = a.metaType();
    if (type != b.metaType()) return false;
    if (type.isEqualityComparable()) return a == b;
    // A type that can be neither compared nor streamed counts as different, so CopyComponent
    // writes it.
    if (!type.hasRegisteredDataStreamOperators()) return false;
    const QByteArray streamed = Streamed(a);
    // Two failed saves both give empty bytes; without the first test they would pass for equal
    // values and the property would be skipped.
    return !streamed.isEmpty() && streamed == Streamed(b);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(SetUpMainThreadHelpers)

void LockRedraw(QWidget* control)
{
    if (control != nullptr) control->setUpdatesEnabled(false);
}

bool UnlockRedraw(QWidget* control)
{
    if (control == nullptr) return false;
    control->setUpdatesEnabled(true);
    control->update(); // the whole control, its children with it
    return true;
}

bool IsKeyDown(int virtualKey)
{
    Qt::KeyboardModifier modifier = Qt::NoModifier;
    switch (virtualKey) {
    // The left and right codes share the modifier of the plain one, so holding either Shift key
    // makes 0x10, 0xA0 and 0xA1 all true.
    case VK_SHIFT:
    case 0xA0:
    case 0xA1: modifier = Qt::ShiftModifier; break;
    case VK_CONTROL:
    case 0xA2:
    case 0xA3: modifier = Qt::ControlModifier; break;
    case VK_MENU:
    case 0xA4:
    case 0xA5: modifier = Qt::AltModifier; break;
    case VK_LBUTTON: return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0;
    case VK_RBUTTON: return (QGuiApplication::mouseButtons() & Qt::RightButton) != 0;
    case VK_MBUTTON: return (QGuiApplication::mouseButtons() & Qt::MiddleButton) != 0;
    default:
        // The range is tested before the cast, which would turn a negative code into a huge index.
        if (virtualKey < 0 || virtualKey >= static_cast<int>(gKeyDown.size())) return false;
        return gKeyDown[static_cast<size_t>(virtualKey)].load();
    }
    // The modifier query needs a GUI application; with a plain QCoreApplication, or none, the key
    // counts as up.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
    return (QGuiApplication::queryKeyboardModifiers() & modifier) != 0;
}

QPoint GetControlFormPos(const QWidget* control)
{
    if (control == nullptr) return {};
    QPoint pos = control->pos();
    // Stops before the ancestor that has no parent, whose position is on the screen. A button at
    // (5, 6) in a panel at (10, 20) on the form gives (15, 26).
    for (const QWidget* parent = control->parentWidget(); parent != nullptr && parent->parentWidget() != nullptr;
         parent = parent->parentWidget())
        pos += parent->pos();
    return pos;
}

QPoint GetMousePosInControl(const QWidget* control)
{
    const QPoint cursor = QCursor::pos();
    return control == nullptr ? cursor : control->mapFromGlobal(cursor);
}

QPoint GetMousePosInMainForm()
{
    const QPoint cursor = QCursor::pos();
    // Takes the first QMainWindow in Qt's list of top-level widgets, hidden ones included.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) != nullptr) return w->mapFromGlobal(cursor);
    return cursor;
}

void CopyComponent(QObject* destination, const QObject* source)
{
    if (destination == nullptr || source == nullptr || destination == source) return;
    const QMetaObject* meta = source->metaObject();
    // Meta-objects are compared by address, so even a subclass counts as another class: failed
    // starts out true, the loop is skipped and only the log entry follows.
    const bool otherClass = destination->metaObject() != meta;
    bool failed = otherClass;
    for (int i = 0; !otherClass && i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isWritable() || !property.isDesignable() || !property.isStored()) continue;
        if (qstrcmp(property.name(), "objectName") == 0) continue;
        const QVariant value = property.read(source);
        // Equal values are left alone: a font written would stop following the parent's, and a
        // label's empty picture written would wipe the text copied before it.
        if (SameValue(property.read(destination), value)) continue;
        // A refused value is remembered and the loop goes on, so one log entry covers however many
        // properties failed.
        if (!property.write(destination, value)) failed = true;
    }
    if (failed)
        if (auto logs = GetLogs())
            logs->Log(kSourceUnit, __LINE__, QStringLiteral("CopyComponent"),
                      QStringLiteral("Object recopy failed!"), llError, source->objectName(), -1);
}

void SetBackgroundColour(QWidget* control, uint32_t color)
{
    QPalette palette = control->palette();
    palette.setColor(QPalette::Window, ColorToQColor(color));
    control->setPalette(palette);
    // A child widget does not paint its Window colour by itself, so the palette alone would leave
    // the parent showing through.
    control->setAutoFillBackground(true);
}

void SetDialogColours(QWidget* form, QWidget* top)
{
    // With equal colours both palettes and the form's auto-fill setting stay untouched.
    if (ColorMsgBoxTopBack == ColorMsgBoxBottomBack) return;
    QPalette topPalette = top->palette();
    topPalette.setColor(QPalette::Window, ColorToQColor(ColorMsgBoxTopBack));
    top->setPalette(topPalette);
    QPalette formPalette = form->palette();
    formPalette.setColor(QPalette::Window, ColorToQColor(ColorMsgBoxBottomBack));
    form->setPalette(formPalette);
    form->setAutoFillBackground(true);
}
