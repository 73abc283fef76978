#pragma once
// Stands in for the user's keyring while it lives: secrets in a map, or no keyring at all
// while Available is false. The test main installs one for the whole run, so no test ever
// reaches the user's own keyring.
#include "platform/Keyring.h"

#include <QHash>
#include <QString>

class TFakeKeyring final : public IKeyring {
public:
    TFakeKeyring() : mPrevious(SetKeyring(this)) {}
    ~TFakeKeyring() override { SetKeyring(mPrevious); }
    TFakeKeyring(const TFakeKeyring&) = delete;
    TFakeKeyring& operator=(const TFakeKeyring&) = delete;

    TKeyringResult Read(const QString& key, QString& secret) override
    {
        if (!Available) return TKeyringResult::Unavailable;
        if (!Secrets.contains(key)) return TKeyringResult::NotFound;
        secret = Secrets.value(key);
        return TKeyringResult::Ok;
    }
    TKeyringResult Write(const QString& key, const QString& secret) override
    {
        if (!Available) return TKeyringResult::Unavailable;
        Secrets.insert(key, secret);
        return TKeyringResult::Ok;
    }
    TKeyringResult Remove(const QString& key) override
    {
        if (!Available) return TKeyringResult::Unavailable;
        Secrets.remove(key);
        return TKeyringResult::Ok;
    }

    bool Available = true;
    QHash<QString, QString> Secrets;

private:
    IKeyring* mPrevious;
};
