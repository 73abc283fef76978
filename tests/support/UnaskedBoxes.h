#pragma once
// The message boxes of a test program with the program's own application object, while no test
// installed a fake (MsgDlgFake.h): a box nobody asked for fails the test that opened it, with its
// text, instead of waiting for an answer that never comes. The box that reports an exception
// escaped from an event handler fails the test at once and is not shown; any other box is shown,
// for a test to answer, and fails the test when it is still open after as long as only a hang
// takes (then closed as Cancel). Header only: the engine's test programs have no boxes.
#include "foundation/MsgDlg.h"
#include "foundation/forms/MsgDlgForm.h"
#include "startup/Application.h"
#include "support/EscapedExceptions.h"
#include "support/Patience.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

class TUnaskedBoxes final : public IMsgDlgProvider {
public:
    TUnaskedBoxes()
    {
        SetDefaultMsgDlgProvider(this);
        ReportingAnEscapedException = [] {
            const auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance());
            return app && app->Reporting();
        };
    }
    ~TUnaskedBoxes() override
    {
        ReportingAnEscapedException = nullptr;
        SetDefaultMsgDlgProvider(&MsgDlgFormProvider());
    }
    TUnaskedBoxes(const TUnaskedBoxes&) = delete;
    TUnaskedBoxes& operator=(const TUnaskedBoxes&) = delete;

    int32_t Show(const QString& text, MsgDlgKind kind, int32_t buttons, int32_t width, int32_t* alwaysAnswer,
                 QWidget* owner) override
    {
        if (FailedOnAnEscapedException(text)) return mrOk;
        // On the heap and guarded, as the real box is: its owner may take it along.
        QPointer<TfMsgDlg> dialog = new TfMsgDlg(MsgDlgOwner(owner), alwaysAnswer, width, buttons, kind, text);
        QTimer::singleShot(UnansweredMs, dialog, [dialog, text] {
            ADD_FAILURE() << "A message box nobody answered in " << UnansweredMs << " ms: " << text.toStdString();
            dialog->done(mrCancel);
        });
        const int result = dialog->exec();
        delete dialog.data();
        return result;
    }

    // How long a box may stay unanswered; a test of this rig shortens it.
    static inline int UnansweredMs = kHangMs;
};
