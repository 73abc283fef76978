#pragma once
// Sets (or with a null value, removes) an environment variable for the length of a scope.
#include <QByteArray>
#include <QtGlobal>

class TEnvVar {
public:
    TEnvVar(const char* name, const QByteArray& value) : mName(name), mHad(qEnvironmentVariableIsSet(name))
    {
        if (mHad) mOld = qgetenv(name);
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value);
    }
    ~TEnvVar()
    {
        if (mHad) qputenv(mName, mOld);
        else qunsetenv(mName);
    }
    TEnvVar(const TEnvVar&) = delete;
    TEnvVar& operator=(const TEnvVar&) = delete;

private:
    const char* mName;
    bool mHad;
    QByteArray mOld;
};
