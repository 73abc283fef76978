#include "foundation/MsgDlg.h"

#include "foundation/MsgDlgForm.h"

#include <QApplication>
#include <QPointer>

#include <atomic>

namespace {

class TRealMsgDlg final : public IMsgDlgProvider {
public:
    int32_t Show(const QString& text, MsgDlgKind kind, int32_t buttons, int32_t width,
                 int32_t* alwaysAnswer) override
    {
        // On the heap and guarded: the owner may take the box with it while it runs.
        QPointer<TfMsgDlg> dialog = new TfMsgDlg(QApplication::activeWindow(), alwaysAnswer, width, buttons, kind, text);
        const int result = dialog->exec();
        delete dialog.data();
        return result;
    }
};

TRealMsgDlg gRealMsgDlg;
std::atomic<IMsgDlgProvider*> gProvider{nullptr};

} // namespace

IMsgDlgProvider* SetMsgDlgProvider(IMsgDlgProvider* provider) { return gProvider.exchange(provider); }

int32_t ShowMsgDlg(const QString& text, MsgDlgKind kind, int32_t buttons, int32_t width, int32_t* alwaysAnswer)
{
    IMsgDlgProvider* provider = gProvider.load();
    return (provider ? *provider : static_cast<IMsgDlgProvider&>(gRealMsgDlg))
        .Show(text, kind, buttons, width, alwaysAnswer);
}
