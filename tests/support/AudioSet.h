#pragma once
// A 60 s piece of music with its copies in other formats and its variants, other pieces, and
// a copy 12 s shorter, written into a folder by the system's encoders (libraries loaded).
#include "support/AudioPiece.h"
#include "support/AvEncode.h"
#include "support/Patience.h"

#include <QString>

#include <string>
#include <vector>

namespace avencode {

class TAudioSet {
public:
    struct TFile {
        QString Name;
        TAudioFile Format;
        TPiece Piece;
    };

    explicit TAudioSet(const QString& dir) : mDir(dir)
    {
        TPiece base;
        base.Silence = 1.0;
        base.Music = 59.0;
        const auto with = [&](auto change) {
            TPiece p = base;
            change(p);
            return p;
        };
        const TAudioFile wav{"wav", "pcm_s16le"};
        const std::vector<TFile> family = {
            {QStringLiteral("piece.wav"), wav, base},
            {QStringLiteral("piece.mp3"), {"mp3", "libmp3lame"}, base},
            {QStringLiteral("piece.m4a"), {"ipod", "aac"}, base},
            {QStringLiteral("piece.flac"), {"flac", "flac"}, base},
            {QStringLiteral("piece.opus"), {"ogg", "libopus", 48000}, with([](TPiece& p) { p.Rate = 48000; })},
            {QStringLiteral("quiet.wav"), wav, with([](TPiece& p) { p.Gain = 0.5; })},
            {QStringLiteral("mono.wav"), {"wav", "pcm_s16le", 44100, 1}, with([](TPiece& p) { p.Channels = 1; })},
            {QStringLiteral("48k.wav"), {"wav", "pcm_s16le", 48000}, with([](TPiece& p) { p.Rate = 48000; })},
            {QStringLiteral("silence.wav"), wav, with([](TPiece& p) { p.Silence = 4.0; })},
            {QStringLiteral("cut8.wav"), wav, with([](TPiece& p) { p.Music = 51.0; })},
        };
        for (const TFile& f : family) Write(f, Family);
        // Fewer in the sanitizer build, where each file costs several times more to read.
        for (uint32_t seed = 2; seed <= (kSanitized ? 3u : 6u); ++seed)
            Write({QStringLiteral("other%1.wav").arg(seed), wav, with([&](TPiece& p) { p.Seed = seed; })}, Strangers);
        std::vector<QString> cut;
        Write({QStringLiteral("cut12.wav"), wav, with([](TPiece& p) { p.Music = 47.0; })}, cut);
        if (!cut.empty()) Cut12 = cut[0];
    }

    std::vector<QString> Family;    // one group at level 3
    std::vector<QString> Strangers; // other seeds: join nothing
    QString Cut12;                  // 12 s shorter: kept out at level 3, in at level 2
    std::string Missing;            // why an encoder the set needs is missing

private:
    void Write(const TFile& f, std::vector<QString>& into)
    {
        const std::string why = EncodeAudio(mDir + QLatin1Char('/') + f.Name, f.Format, f.Piece.Make());
        if (why.empty())
            into.push_back(f.Name);
        else
            Missing += f.Name.toStdString() + ": " + why + "; ";
    }

    QString mDir;
};

} // namespace avencode
