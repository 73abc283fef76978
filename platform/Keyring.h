#pragma once
// Secrets the user asks the program to remember (the proxy password), kept in the user's
// keyring through the Secret Service (service "Sorvane"; the callers' key names tell the builds
// apart), never in a settings file. The keyring sits behind
// IKeyring so that tests install an in-memory one and never reach the user's.
//
// Without a session bus or keyring service every call answers Unavailable at once; the
// caller then keeps the secret for the run only. Main thread only: a call waits for the
// keyring in a local event loop that takes no user input.
#include <QString>

#include <cstdint>

enum class TKeyringResult : uint8_t { Ok, NotFound, Unavailable };

class IKeyring {
public:
    virtual ~IKeyring() = default;
    virtual TKeyringResult Read(const QString& key, QString& secret) = 0;
    virtual TKeyringResult Write(const QString& key, const QString& secret) = 0;
    // Ok also when there was nothing to remove.
    virtual TKeyringResult Remove(const QString& key) = 0;
};

// The keyring in use: the user's own unless one was installed.
IKeyring& GetKeyring();
// Installs a keyring (null: the user's own again); returns the one it replaces (null: the user's own).
IKeyring* SetKeyring(IKeyring* keyring);
