/*
 * Builds a repeatable RGB test picture: noise hashes pixel coordinates and a seed into 32 bits,
 * and syntheticScan uses it for per-pixel grain and, per 250-pixel cell, for the radius of a dark
 * disc.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

inline std::uint32_t noise(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// A scan-like picture: soft gradients, grain, and dark blobs of varied size,
// so the JPEG carries real texture (not flat colour that decodes for free).
inline std::vector<unsigned char> syntheticScan(int width, int height, int seed)
{
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t n = noise(x, y, seed);
            // Centre of the pixel's 250-pixel cell, e.g. x = 300 gives 375.
            const int cellX = (x / 250) * 250 + 125;
            const int cellY = (y / 250) * 250 + 125;
            // Radius 40 to 129; above 125 the disc is cut off at its cell's edge.
            const int radius = 40 + static_cast<int>(noise(cellX, cellY, seed) % 90);
            const int dx = x - cellX;
            const int dy = y - cellY;
            const bool blob = dx * dx + dy * dy < radius * radius;
            const int base = blob ? 40 + (x + y) % 50 : 150 + (x * 3 + y * 2 + seed * 17) % 100;
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // Each channel adds 5 bits of grain to the base, offset by 0, −10 and −20; base − 20
            // is never below 20, so only 255 needs clamping.
            p[0] = static_cast<unsigned char>(std::min(255, base + static_cast<int>(n & 31)));
            p[1] = static_cast<unsigned char>(std::min(255, base - 10 + static_cast<int>((n >> 8) & 31)));
            p[2] = static_cast<unsigned char>(std::min(255, base - 20 + static_cast<int>((n >> 16) & 31)));
        }
    }
    return rgb;
}
