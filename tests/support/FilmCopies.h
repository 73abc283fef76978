#pragma once
// Generated films and their copies: seeded scenes of a panned texture, written by the system's
// encoders (libraries loaded) as a source, copies of it and other films.
#include "support/AvEncode.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace avencode {

constexpr int kWidth = 128; // 16:9
constexpr int kHeight = 72;
constexpr int kFilmRate = 24;
constexpr int kPan = 88; // the room a scene's texture leaves for panning, px

inline uint64_t Mix(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A film of seeded scenes of 2.5 to 6.5 s; each scene is a cloudy texture, coarse and fine,
// panned at its own slow speed, as a camera moves over a subject.
class TFilmPictures {
public:
    TFilmPictures(uint32_t seed, int frames)
    {
        uint64_t state = Mix(seed * 0x9E3779B97F4A7C15ull + 1);
        for (int first = 0; first < frames;) {
            TScene scene;
            scene.First = first;
            state = Mix(state + 1);
            scene.Dx = int(state % 9) - 4;
            scene.Dy = int(state / 9 % 9) - 4;
            scene.Texture = Texture(state);
            mScenes.push_back(std::move(scene));
            first += 60 + int(state / 81 % 97);
        }
    }

    // Frame n of the film, kWidth x kHeight luma, rows top first.
    void Draw(int n, uint8_t* out) const
    {
        const auto at = std::upper_bound(mScenes.begin(), mScenes.end(), n,
                                         [](int frame, const TScene& s) { return frame < s.First; });
        const TScene& s = *(at - 1);
        const int k = n - s.First; // eighths of a pixel a frame
        const int x0 = std::clamp(kPan / 2 + k * s.Dx / 8, 0, kPan);
        const int y0 = std::clamp(kPan / 2 + k * s.Dy / 8, 0, kPan);
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(out + size_t(y) * kWidth, &s.Texture[size_t(y0 + y) * (kWidth + kPan) + size_t(x0)], kWidth);
    }

private:
    struct TScene {
        int First = 0;
        int Dx = 0;
        int Dy = 0;
        std::vector<uint8_t> Texture;
    };

    // Value noise: lattices of 32 and 8 px, bilinear between their seeded points.
    static std::vector<uint8_t> Texture(uint64_t seed)
    {
        const int w = kWidth + kPan, h = kHeight + kPan;
        const auto noise = [seed](int cell, int x, int y, uint64_t salt) {
            const auto point = [&](int i, int j) {
                return double(Mix(seed ^ salt ^ (uint64_t(i) << 20) ^ uint64_t(j)) % 1000) / 1000.0;
            };
            const int i = x / cell, j = y / cell;
            const double fx = double(x % cell) / cell, fy = double(y % cell) / cell;
            const double top = point(i, j) * (1 - fx) + point(i + 1, j) * fx;
            const double bottom = point(i, j + 1) * (1 - fx) + point(i + 1, j + 1) * fx;
            return top * (1 - fy) + bottom * fy;
        };
        std::vector<uint8_t> t(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                t[size_t(y) * w + x] = uint8_t(30 + 160 * noise(32, x, y, 1) + 40 * noise(8, x, y, 2));
        return t;
    }

    std::vector<TScene> mScenes;
};

// How a file is made from a film.
struct TCopy {
    const char* Name;
    AVCodecID Codec = AV_CODEC_ID_MPEG4;
    AVPixelFormat Format = AV_PIX_FMT_YUV420P;
    const char* Container = "mp4";
    int Rate = kFilmRate;
    int Width = kWidth;
    int Height = kHeight;
    double Cut = 0; // share of the film cut from its start
    uint32_t OtherSeed = 0; // not 0: another film
};

const TCopy kSource{"source"};
const TCopy kCopies[] = {
    {"mjpeg", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, "avi"},
    {"ffv1", AV_CODEC_ID_FFV1, AV_PIX_FMT_YUV420P, "matroska"},
    {"h264", AV_CODEC_ID_H264},
    {.Name = "halved", .Width = kWidth / 2, .Height = kHeight / 2},
    {.Name = "letterboxed to 4:3", .Height = kWidth * 3 / 4},
    {.Name = "25 fps", .Rate = 25},
    {.Name = "trimmed by 5 %", .Cut = 0.05},
};
const TCopy kTrimmed15{.Name = "trimmed by 15 %", .Cut = 0.15};
const TCopy kOtherFilms[] = {{.Name = "seed 2", .OtherSeed = 2}, {.Name = "seed 3", .OtherSeed = 3}};

// Writes the copy of a film of the given length (frames at the film's rate).
inline bool WriteFilmCopy(const QString& path, const TFilmPictures& film, int filmFrames, const TCopy& copy)
{
    const int first = int(filmFrames * copy.Cut);
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight);
    TVideoRecipe recipe;
    recipe.Codec = copy.Codec;
    recipe.Format = copy.Format;
    recipe.Container = copy.Container;
    recipe.Width = copy.Width;
    recipe.Height = copy.Height;
    recipe.Rate = {copy.Rate, 1};
    recipe.Frames = filmFrames - first;
    recipe.Gop = 2 * copy.Rate;
    recipe.Draw = [&](uint8_t* luma, int stride, int n) {
        film.Draw(first + n, picture.data());
        const int bar = (copy.Height - kHeight) / 2; // black bars of a letter-boxed copy
        for (int y = 0; y < copy.Height; ++y)
            for (int x = 0; x < copy.Width; ++x) {
                uint8_t& v = luma[y * stride + x];
                if (copy.Width == kWidth / 2) {
                    const uint8_t* p = &picture[size_t(2 * y) * kWidth + size_t(2 * x)];
                    v = uint8_t((p[0] + p[1] + p[kWidth] + p[kWidth + 1] + 2) / 4);
                } else if (y < bar || y >= bar + kHeight) {
                    v = 16;
                } else {
                    v = picture[size_t(y - bar) * kWidth + size_t(x)];
                }
            }
    };
    return WriteVideo(path, recipe);
}

} // namespace avencode
