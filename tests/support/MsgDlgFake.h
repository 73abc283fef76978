#pragma once
// Stands in for the message box while it lives: records every call and answers from a queue
// (then with DefaultAnswer), writing CellAnswer into the caller's cell when one is set. The box
// that reports an exception escaped from an event handler fails the test instead, save where the
// test checks that report itself (ReportsExpected).
#include "foundation/MsgDlg.h"
#include "support/EscapedExceptions.h"

#include <QString>

#include <deque>
#include <optional>
#include <vector>

class TFakeMsgDlg final : public IMsgDlgProvider {
public:
    struct TCall {
        QString Text;
        MsgDlgKind Kind;
        int32_t Buttons;
        int32_t Width;
        bool HadCell;
        QWidget* Owner; // the window handed in, null for the active one
    };

    TFakeMsgDlg() : mPrevious(SetMsgDlgProvider(this)) {}
    ~TFakeMsgDlg() override { SetMsgDlgProvider(mPrevious); }
    TFakeMsgDlg(const TFakeMsgDlg&) = delete;
    TFakeMsgDlg& operator=(const TFakeMsgDlg&) = delete;

    int32_t Show(const QString& text, MsgDlgKind kind, int32_t buttons, int32_t width, int32_t* alwaysAnswer,
                 QWidget* owner) override
    {
        if (!ReportsExpected && FailedOnAnEscapedException(text)) return mrOk;
        Calls.push_back({text, kind, buttons, width, alwaysAnswer != nullptr, owner});
        if (alwaysAnswer && CellAnswer) *alwaysAnswer = *CellAnswer;
        if (Answers.empty()) return DefaultAnswer;
        const int32_t answer = Answers.front();
        Answers.pop_front();
        return answer;
    }

    std::vector<TCall> Calls;
    std::deque<int32_t> Answers;
    int32_t DefaultAnswer = mrOk;
    std::optional<int32_t> CellAnswer;
    bool ReportsExpected = false;

private:
    IMsgDlgProvider* mPrevious;
};
