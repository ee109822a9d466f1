// Writes the small checkerboard bitmap the programs insist on finding in their
// working directory, with SDL's own BMP writer.
#include <SDL/SDL.h>

#include <cstdio>

// Fills a 64 x 64 surface with 8-pixel black and white squares and saves it to the one path given,
// returning 2 for a wrong argument count and 1 when SDL fails.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_checkerboard OUT.bmp\n");
        return 2;
    }
    const int size = 64;
    const int cell = 8;
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, size, size, 24, 0x0000FF, 0x00FF00, 0xFF0000, 0);
    if (surface == nullptr) {
        std::fprintf(stderr, "make_checkerboard: %s\n", SDL_GetError());
        return 1;
    }
    for (int y = 0; y < size; ++y) {
        // Rows are pitch bytes apart, which may be more than the 3 * 64 bytes of pixels.
        Uint8* row = static_cast<Uint8*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < size; ++x) {
            // At y 0, x 0 to 7 give white and x 8 gives 1 % 2, black.
            const Uint8 v = ((x / cell + y / cell) % 2 == 0) ? 255 : 0;
            row[3 * x] = v;
            row[3 * x + 1] = v;
            row[3 * x + 2] = v;
        }
    }
    const int rc = SDL_SaveBMP(surface, argv[1]);
    SDL_FreeSurface(surface);
    if (rc != 0) {
        std::fprintf(stderr, "make_checkerboard: cannot write %s: %s\n", argv[1], SDL_GetError());
        return 1;
    }
    return 0;
}
