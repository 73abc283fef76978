/*
 * Builds a modal-style form over the five proxy settings and copies values in both directions. The
 * constructor lays out the widgets, fills them from the shared settings and only then connects the
 * signals. The check box drives whether the four edits can be used, and the OK handler checks the
 * port before it writes back. Cancel goes straight to reject, so the settings stay as they were.
 */
#include "mainwindow/Proxy.h"

#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "settings/Settings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

// The edit belongs to the parent widget, which deletes it, so callers keep a plain pointer.
QLineEdit* AddEdit(QFormLayout* layout, QWidget* parent, const QString& name, int32_t label)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    layout->addRow(TLang::GetText(label), edit);
    return edit;
}

} // namespace

TfProxy::TfProxy(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("fProxy"));
    setWindowTitle(TLang::GetText(textid::kProxyCaption));
    auto* layout = new QVBoxLayout(this);

    pTop = new QWidget(this);
    pTop->setObjectName(QStringLiteral("pTop"));
    pTop->setAutoFillBackground(true);
    auto* fields = new QFormLayout(pTop);
    cbUseProxy = new QCheckBox(TLang::GetText(textid::kUseProxy), pTop);
    cbUseProxy->setObjectName(QStringLiteral("cbUseProxy"));
    fields->addRow(cbUseProxy);
    leHost = AddEdit(fields, pTop, QStringLiteral("leHost"), textid::kHost);
    lePort = AddEdit(fields, pTop, QStringLiteral("lePort"), textid::kPort);
    // The pattern limits length and characters, not the value: 99999 and an empty field both pass
    // here, so bOkClick still has to check the range.
    static const QRegularExpression kDigits(QStringLiteral("[0-9]{0,5}"));
    lePort->setValidator(new QRegularExpressionValidator(kDigits, lePort));
    leUsername = AddEdit(fields, pTop, QStringLiteral("leUsername"), textid::kUsername);
    lePassword = AddEdit(fields, pTop, QStringLiteral("lePassword"), textid::kPassword);
    lePassword->setEchoMode(QLineEdit::Password);
    layout->addWidget(pTop);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    bOk = new QPushButton(TLang::GetText(textid::kOk), this);
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    bCancel = new QPushButton(TLang::GetText(textid::kCancel), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    buttons->addWidget(bOk);
    buttons->addWidget(bCancel);
    layout->addLayout(buttons);

    SetDialogColours(this, pTop);

    cbUseProxy->setChecked(settings::ProxyON.load() != 0);
    leHost->setText(settings::ProxyHost.Get());
    lePort->setText(QString::number(settings::ProxyPort.load()));
    leUsername->setText(settings::ProxyUsername.Get());
    lePassword->setText(settings::ProxyPassword.Get());
    // Called directly because the toggled signal is not connected yet, and would not fire anyway
    // when the stored state equals the new box's unchecked one. Without it the edits would start
    // enabled while the proxy is off.
    cbUseProxyClick();

    connect(cbUseProxy, &QCheckBox::toggled, this, [this] { cbUseProxyClick(); });
    connect(bOk, &QPushButton::clicked, this, [this] { bOkClick(); });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfProxy::cbUseProxyClick()
{
    const bool on = cbUseProxy->isChecked();
    for (QLineEdit* edit : {leHost, lePort, leUsername, lePassword}) edit->setEnabled(on);
}

void TfProxy::bOkClick()
{
    // toInt clears the flag for an empty field, which keeps that case apart from a typed number;
    // 70000 converts but fails the upper bound.
    bool number = false;
    const int port = lePort->text().toInt(&number);
    if (!number || port < 1 || port > 65535) {
        ShowMsgDlg(TLang::GetText(textid::kBadPort), MsgDlgKind::Error);
        lePort->setFocus();
        return;
    }
    // Reached only with a valid port, so a refusal leaves all five settings untouched.
    settings::ProxyON.store(cbUseProxy->isChecked() ? 1 : 0);
    settings::ProxyHost.Set(leHost->text());
    settings::ProxyPort.store(port);
    settings::ProxyUsername.Set(leUsername->text());
    settings::ProxyPassword.Set(lePassword->text());
    accept();
}
