#include "app/main_loop.h"

#include <SDL/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "app/blit.h"
#include "app/clock.h"
#include "app/frame_buffer.h"
#include "app/scene_globals.h"
#include "render/camera.h"

namespace tessmar {

namespace {

void setCaption(const char* caption) { SDL_WM_SetCaption(caption, ""); }

// Drains the whole queue; true when it held Escape pressed or a close request.
bool drainEvents() {
    bool quit = false;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) quit = true;
        if (event.type == SDL_QUIT) quit = true;
    }
    return quit;
}

}  // namespace

int runRtrt(uint32_t width, uint32_t height) {
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        std::printf("Unable to init SDL: %s\n", SDL_GetError());
        return 1;
    }
    setCaption("tessmar rtrt");
    std::atexit(SDL_Quit);
    SDL_Surface* screen = SDL_SetVideoMode(static_cast<int>(width), static_cast<int>(height), 32,
                                           SDL_HWSURFACE | SDL_DOUBLEBUF);
    if (screen == nullptr) {
        std::printf("Unable to set %ux%u video: %s\n", width, height, SDL_GetError());
        return 1;
    }
    // Must load, never drawn.
    SDL_Surface* bitmap = SDL_LoadBMP_RW(SDL_RWFromFile("cb.bmp", "rb"), 1);
    if (bitmap == nullptr) {
        std::printf("Unable to load bitmap: %s\n", SDL_GetError());
        return 1;
    }

    g_captionHook = setCaption;
    initScene(width, height);

    int32_t frames = 0;
    int64_t lastReport = elapsedMs();
    char caption[64];
    bool quit = false;
    while (!quit) {
        frames += 1;
        if (elapsedMs() - lastReport > STATS_PERIOD_MS) {
            lastReport = elapsedMs();
            std::snprintf(caption, sizeof caption, "%dfps/%.2fMrays", frames,
                          static_cast<double>(g_kdTree->rayCount) / 1000000.0);
            setCaption(caption);
            frames = 0;
            g_kdTree->rayCount = 0;
            g_kdTree->emptyLeafCount = 0;
        }
        renderFrame();
        blitFrame(&g_frame, screen);
        quit = drainEvents();
        SDL_Flip(screen);
    }

    SDL_FreeSurface(bitmap);
    shutdownScene();
    g_captionHook = nullptr;
    std::printf("Exited cleanly\n");
    return 0;
}

}  // namespace tessmar
