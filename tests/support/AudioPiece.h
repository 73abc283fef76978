#pragma once
// Sound for the audio tests: a seeded piece of music after a little silence.
#include "audiovideo/AudioStreamInfo.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// A seeded piece: a chord of three notes with two overtones each, changed every 250 ms, all
// below 3 kHz; the notes depend on the seed only, so the piece is the same at any rate.
struct TPiece {
    uint32_t Seed = 1;
    int Rate = 44100;
    int Channels = 2;
    double Gain = 1.0;
    double Silence = 1.0; // seconds before the music
    double Music = 20.0;  // seconds of music

    std::vector<int16_t> Make() const
    {
        std::mt19937 rng(Seed);
        std::uniform_real_distribution<double> note(0.0, 36.0);
        std::vector<std::array<double, 3>> chords;
        for (int c = 0; c < int(Music * 4) + 1; ++c)
            chords.push_back({110.0 * std::pow(2.0, note(rng) / 12.0), 110.0 * std::pow(2.0, note(rng) / 12.0),
                              110.0 * std::pow(2.0, note(rng) / 12.0)});
        const int64_t silent = int64_t(Silence * Rate), frames = silent + int64_t(Music * Rate);
        std::vector<int16_t> out(size_t(frames * Channels), 0);
        for (int64_t i = silent; i < frames; ++i) {
            const double t = double(i - silent) / Rate;
            const auto& chord = chords[size_t(t * 4)];
            double left = 0, right = 0;
            for (int n = 0; n < 3; ++n)
                for (int h = 1; h <= 3; ++h) {
                    const double v = std::sin(2 * M_PI * chord[size_t(n)] * h * t) / h;
                    left += v * (n == 0 ? 1.2 : 1.0);
                    right += v * (n == 2 ? 1.2 : 1.0);
                }
            left *= 2500 * Gain;
            right *= 2500 * Gain;
            if (Channels == 1) {
                out[size_t(i)] = int16_t(std::lround((left + right) / 2));
            } else {
                out[size_t(i * Channels)] = int16_t(std::lround(left));
                out[size_t(i * Channels + 1)] = int16_t(std::lround(right));
            }
        }
        return out;
    }

    TAudioStreamInfo Stream() const
    {
        TAudioStreamInfo s;
        s.SampleRate = Rate;
        s.Channels = Channels;
        s.BytesPerSample = 2;
        s.Duration = uint32_t((Silence + Music) * 1000);
        return s;
    }
};
