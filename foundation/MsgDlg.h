#pragma once
// The program's own message box: a coloured top band with an icon and the wrapped message, a
// centred row of buttons, and, for questions the user may answer once and for all, a choice
// between always asking, always No and always Yes that lands in the caller's cell.
// Captions come from the language, falling back to fixed English ones; colours from the theme.
// Every caller goes through ShowMsgDlg, which asks a replaceable provider (the default one unless
// a test installed another), so no test ever waits on a modal window. The default is the real
// box, which the user interface registers at start; without one, nothing is shown and the
// answer is mrNone. Main thread only.
// This header needs no widget; the window itself is TfMsgDlg in foundation/forms/MsgDlgForm.h.
#include <QString>

#include <cstdint>

class QWidget;

enum class MsgDlgKind : uint8_t { Warning = 0, Error = 1, Information = 2, Question = 3 };

// Button sets; any other value shows no button.
enum MsgDlgButtons : int32_t {
    mbKindDefault = -1,
    mbOk = 0,
    mbOkCancel = 1,
    mbCancelRetryIgnore = 2,
    mbYesNoCancel = 3,
    mbYesNo = 4,
    mbRetryCancel = 5,
};

// Modal results: what ShowMsgDlg returns for the button pressed.
constexpr int32_t mrNone = 0;
constexpr int32_t mrOk = 1;
constexpr int32_t mrCancel = 2;
constexpr int32_t mrRetry = 4;
constexpr int32_t mrIgnore = 5;
constexpr int32_t mrYes = 6;
constexpr int32_t mrNo = 7;

// Values of the caller's always-answer cell (the index of the choice in the list).
constexpr int32_t AlwaysAsk = 0;
constexpr int32_t AlwaysAnswerNo = 1;
constexpr int32_t AlwaysAnswerYes = 2;

// Where ShowMsgDlg sends its calls. owner: the window the box belongs to, null for the active one.
class IMsgDlgProvider {
public:
    virtual ~IMsgDlgProvider() = default;
    virtual int32_t Show(const QString& text, MsgDlgKind kind, int32_t buttons, int32_t width, int32_t* alwaysAnswer,
                         QWidget* owner) = 0;
};

// Installs a provider (null: the default again); returns the one it replaces (null: the default).
IMsgDlgProvider* SetMsgDlgProvider(IMsgDlgProvider* provider);
// The provider used while none is installed: the user interface's real box.
void SetDefaultMsgDlgProvider(IMsgDlgProvider* provider);

// Shows the box modally over the active window and returns the modal result of the button pressed.
int32_t ShowMsgDlg(const QString& text, MsgDlgKind kind, int32_t buttons = mbKindDefault, int32_t width = -1,
                   int32_t* alwaysAnswer = nullptr);
// The same over the window handed in, which it lives and goes with: for a box that the user's
// last action did not open (a search's end, a deferred report), as the active window may then be
// another one that closes on its own (a search's identification window) and takes the box along.
int32_t ShowMsgDlg(QWidget* owner, const QString& text, MsgDlgKind kind, int32_t buttons = mbKindDefault,
                   int32_t width = -1, int32_t* alwaysAnswer = nullptr);
