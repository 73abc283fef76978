/*
 * Routes message box calls through two atomic slots, the installed provider first and the default
 * second; both slots only borrow their pointers, so a provider must stay alive while it is
 * registered.
 */
#include "foundation/MsgDlg.h"

#include <atomic>

namespace {

std::atomic<IMsgDlgProvider*> gDefaultProvider{nullptr};
std::atomic<IMsgDlgProvider*> gProvider{nullptr};

} // namespace

IMsgDlgProvider* SetMsgDlgProvider(IMsgDlgProvider* provider) { return gProvider.exchange(provider); }

void SetDefaultMsgDlgProvider(IMsgDlgProvider* provider) { gDefaultProvider = provider; }

int32_t ShowMsgDlg(const QString& text, MsgDlgKind kind, int32_t buttons, int32_t width, int32_t* alwaysAnswer)
{
    return ShowMsgDlg(nullptr, text, kind, buttons, width, alwaysAnswer);
}

int32_t ShowMsgDlg(QWidget* owner, const QString& text, MsgDlgKind kind, int32_t buttons, int32_t width,
                   int32_t* alwaysAnswer)
{
    // Loaded once into a local, so that the null test and the call see the same provider.
    IMsgDlgProvider* provider = gProvider.load();
    if (!provider) provider = gDefaultProvider.load();
    return provider ? provider->Show(text, kind, buttons, width, alwaysAnswer, owner) : mrNone;
}
