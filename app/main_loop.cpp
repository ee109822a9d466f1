/*
 * Opens the window, builds the scene, then repeats one pass until the user quits: count and
 * perhaps report, render, copy to the surface, read events, flip. Frame and scene are process-wide
 * state, so the scene must be built before the first pass and released after the last.
 */
#include "app/main_loop.h"

#include <SDL/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/blit.h"
#include "app/clock.h"
#include "app/frame_buffer.h"
#include "app/frame_report.h"
#include "app/scene_globals.h"
#include "app/scene_setup.h"
#include "render/camera.h"

namespace tessmar {

namespace {

void setCaption(const char* caption) { SDL_WM_SetCaption(caption, ""); }

// Drains the whole queue; true when it held Escape pressed or a close request.
bool drainEvents() {
    // A quit is only noted here; the loop goes on until the queue is empty.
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
    // Registered once SDL is up, so each later return, early or not, still shuts SDL down at
    // process exit.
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

    // Set before initScene, which reports its progress through this hook.
    g_captionHook = setCaption;
    try {
        initScene(width, height);
    } catch (const std::bad_alloc&) {
        // What start-up made so far goes back; the message says why it ended.
        shutdownScene();
        SDL_FreeSurface(bitmap);
        g_captionHook = nullptr;
        std::printf("Unable to build the scene: out of memory\n");
        return 1;
    }

    CFrameReport report;
    // The period starts after the scene is built, so build time does not lower the first frame
    // rate.
    beginFrameReport(&report, elapsedMs());
    bool quit = false;
    while (!quit) {
        if (countFramePass(&report, elapsedMs(), elapsedMs, &g_kdTree->rayCount, &g_kdTree->emptyLeafCount)) {
            setCaption(report.caption);
        }
        renderFrame();
        blitFrame(&g_frame, screen);
        // Events are read before the flip, so the pass that sees a quit still shows its frame.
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
