#pragma once
// An in-memory network: containers by remote name ("" is the root) with their entries, and
// failures to inject per container. Failures record the thread's last network error as the
// real browser does ("Fake failure" from the provider "Fake").
#include "foundation/LibGenNetwork.h"

#include <QString>

#include <map>
#include <memory>
#include <vector>

class TFakeNetworkBrowser final : public INetworkBrowser {
public:
    struct TReadError {
        size_t After; // entries handed out before the read fails
        int32_t Code;
    };

    std::map<QString, std::vector<TNetResource>> Children;
    std::map<QString, int32_t> OpenErrors;
    std::map<QString, TReadError> ReadErrors;
    std::map<QString, int32_t> CloseErrors;
    std::vector<QString> Opened; // containers opened, in order
    int OpenListings = 0;        // opened and not yet closed

    static TNetResource Workgroup(const QString& name) { return {kNetDisplayDomain, kNetUsageContainer, name, {}, {}}; }
    static TNetResource Server(const QString& name)
    {
        return {kNetDisplayServer, kNetUsageContainer, QStringLiteral("//") + name, {}, {}};
    }
    static TNetResource Share(const QString& server, const QString& name, uint32_t type = kShareDisk)
    {
        return {kNetDisplayShare, kNetUsageConnectable, QStringLiteral("//") + server + QLatin1Char('/') + name, {}, {},
                type};
    }

    std::unique_ptr<INetworkListing> Open(const TNetResource* parent, int32_t& error) override
    {
        const QString name = parent ? parent->RemoteName : QString();
        Opened.push_back(name);
        if (const auto it = OpenErrors.find(name); it != OpenErrors.end()) {
            error = Fail(it->second);
            return nullptr;
        }
        error = 0;
        ++OpenListings;
        return std::make_unique<TListing>(*this, name);
    }

private:
    static int32_t Fail(int32_t code)
    {
        SetWNetLastError(code, QStringLiteral("Fake failure"), QStringLiteral("Fake"));
        return code;
    }

    class TListing final : public INetworkListing {
    public:
        TListing(TFakeNetworkBrowser& owner, const QString& name) : mOwner(owner), mName(name) {}

        int32_t Next(TNetResource& entry) override
        {
            if (const auto it = mOwner.ReadErrors.find(mName); it != mOwner.ReadErrors.end() && mNext == it->second.After)
                return Fail(it->second.Code);
            const auto children = mOwner.Children.find(mName);
            if (children == mOwner.Children.end() || mNext >= children->second.size()) return 259;
            entry = children->second[mNext++];
            return 0;
        }

        int32_t Close() override
        {
            --mOwner.OpenListings;
            const auto it = mOwner.CloseErrors.find(mName);
            return it == mOwner.CloseErrors.end() ? 0 : Fail(it->second);
        }

    private:
        TFakeNetworkBrowser& mOwner;
        QString mName;
        size_t mNext = 0;
    };
};
