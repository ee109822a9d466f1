#include "app/view_loop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <new>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/blit.h"
#include "app/pending_file.h"
#include "app/clock.h"
#include "app/display_check.h"
#include "app/frame_buffer.h"
#include "app/frame_png.h"
#include "app/frame_report.h"
#include "app/view_overlay.h"
#include "app/view_samples.h"
#include "app/view_scene.h"
#include "app/view_state.h"
#include "kd/kd_build.h"
#include "kd/kd_build_options.h"
#include "render/shading.h"
#include "render/camera.h"
#include "render/heatmap.h"

namespace tessmar {

namespace {

constexpr int VIEW_MAX_SCREENSHOTS = 10000;  // rtrt_view-0000.png ... rtrt_view-9999.png
constexpr int VIEW_BUILD_POLL_MS = 20;       // how often the window is looked at during the build

void setCaption(const std::string& caption) { SDL_WM_SetCaption(caption.c_str(), ""); }

// How far a screenshot's write is: said once a second on standard output
// when it takes that long, and passed on to the frame hook's keep-alive.
struct CScreenshotProgress {
    const CViewFrameHook* hook;  // may be null
    int64_t saidMs;              // when the last line was said (the start before any)
};

void onScreenshotRows(void* context, uint32_t done, uint32_t rows) {
    CScreenshotProgress* progress = static_cast<CScreenshotProgress*>(context);
    if (progress->hook != nullptr && progress->hook->keepAlive != nullptr) progress->hook->keepAlive(progress->hook->context);
    const int64_t now = elapsedMs();
    if (now - progress->saidMs < 1000) return;
    progress->saidMs = now;
    std::printf("Screenshot: %u of %u rows written\n", done, rows);
    std::fflush(stdout);
}

// Writes the frame to the first free rtrt_view-NNNN.png of the working folder
// and says where, or why not, on standard output. The image is written whole
// to a temporary file first and then given the name, never over a taken one.
void writeScreenshot(const CFrameBuffer* frame, const CViewFrameHook* hook) {
    char name[32];
    CPendingFile pending = {std::string(), std::string(), nullptr};
    std::string error;
    bool written = false;
    CScreenshotProgress progress = {hook, elapsedMs()};
    const CPngProgress rows = {onScreenshotRows, &progress};
    for (int n = 0; n < VIEW_MAX_SCREENSHOTS && !written; ++n) {
        std::snprintf(name, sizeof name, "rtrt_view-%04d.png", n);
        if (access(name, F_OK) == 0) continue;
        if (!beginPendingFile(&pending, name, &error)) break;
        if (!writeFramePng(pending.file, frame, &error, &rows)) {
            abandonPendingFile(&pending);
            break;
        }
        written = finishPendingFile(&pending, /*replace=*/false, &error);
        if (!written && errno != EEXIST) break;  // EEXIST: taken meanwhile, try the next name
    }
    char folder[4096];
    const std::string path = getcwd(folder, sizeof folder) != nullptr ? std::string(folder) + "/" + name : name;
    if (written) {
        std::printf("Screenshot written to %s\n", path.c_str());
    } else if (error.empty()) {
        std::printf("Screenshot not written: every rtrt_view-NNNN.png name is taken\n");
    } else {
        std::printf("Screenshot not written to %s: %s\n", path.c_str(), error.c_str());
    }
    std::fflush(stdout);
}

// What a drain of the queue leaves for the loop besides the state: the
// window's new size, when it was resized (0 x 0 otherwise).
struct CViewEvents {
    int resizeWidth;
    int resizeHeight;
};

bool isModifierKey(SDLKey key) { return key >= SDLK_NUMLOCK && key <= SDLK_COMPOSE; }

// Drains the whole queue into the state. `down` holds the keys pressed and
// not yet released, which tells SDL's key repeats from fresh presses.
void drainViewEvents(CViewState* state, std::set<int>* down, CViewEvents* events) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        const int64_t now = elapsedMs();
        switch (event.type) {
            case SDL_KEYDOWN: {
                const SDLKey key = event.key.keysym.sym;
                const int action = viewActionOfKey(key, event.key.keysym.mod);
                const bool repeat = !down->insert(key).second;
                if (!repeat) {
                    applyViewKeyPress(state, action, isModifierKey(key), now);
                } else if (viewActionRepeats(action) && !state->help) {
                    applyViewAction(state, action, now);
                }
                break;
            }
            case SDL_KEYUP:
                down->erase(event.key.keysym.sym);
                break;
            case SDL_MOUSEMOTION:
                if ((event.motion.state & SDL_BUTTON_LMASK) != 0) {
                    applyViewDrag(state, event.motion.xrel, event.motion.yrel, now);
                } else if ((event.motion.state & (SDL_BUTTON_RMASK | SDL_BUTTON_MMASK)) != 0) {
                    applyViewPan(state, event.motion.xrel, event.motion.yrel, now);
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                // SDL 1.2 reports each notch of the wheel as a press of button 4 (up) or 5.
                if (event.button.button == SDL_BUTTON_WHEELUP) applyViewZoom(state, 1, now);
                if (event.button.button == SDL_BUTTON_WHEELDOWN) applyViewZoom(state, -1, now);
                break;
            case SDL_VIDEORESIZE:
                events->resizeWidth = event.resize.w;
                events->resizeHeight = event.resize.h;
                break;
            case SDL_ACTIVEEVENT:
                // A key released while the window was not listening sends no
                // release: start afresh, or its next press would pass for a repeat.
                down->clear();
                break;
            case SDL_QUIT:
                applyViewAction(state, VIEW_ACTION_QUIT, now);
                break;
            default:
                break;
        }
    }
}

}  // namespace

int viewActionOfKey(SDLKey key, SDLMod mod) {
    const bool shift = (mod & KMOD_SHIFT) != 0;
    switch (key) {
        case SDLK_ESCAPE:
            return VIEW_ACTION_QUIT;
        case SDLK_SPACE:
            return VIEW_ACTION_PAUSE;
        case SDLK_w:
            return VIEW_ACTION_FORWARD;
        case SDLK_s:
            return VIEW_ACTION_BACK;
        case SDLK_a:
            return VIEW_ACTION_LEFT;
        case SDLK_d:
            return VIEW_ACTION_RIGHT;
        case SDLK_LEFT:
            return VIEW_ACTION_TURN_LEFT;
        case SDLK_RIGHT:
            return VIEW_ACTION_TURN_RIGHT;
        case SDLK_UP:
            return VIEW_ACTION_TURN_UP;
        case SDLK_DOWN:
            return VIEW_ACTION_TURN_DOWN;
        case SDLK_r:
            return VIEW_ACTION_ORBIT;
        case SDLK_PLUS:
        case SDLK_EQUALS:  // + is shift and = on most layouts; SDL reports the unshifted key
        case SDLK_KP_PLUS:
            return VIEW_ACTION_MORE_REFLECT;
        case SDLK_MINUS:
        case SDLK_KP_MINUS:
            return VIEW_ACTION_LESS_REFLECT;
        case SDLK_t:
            return shift ? VIEW_ACTION_FEWER_THREADS : VIEW_ACTION_MORE_THREADS;
        case SDLK_f:
            return VIEW_ACTION_FRAME;
        case SDLK_o:
            return VIEW_ACTION_OVERLAY;
        case SDLK_F1:
        case SDLK_QUESTION:
            return VIEW_ACTION_HELP;
        case SDLK_SLASH:  // ? is shift and / on most layouts
            return shift ? VIEW_ACTION_HELP : VIEW_ACTION_NONE;
        case SDLK_F5:
            return VIEW_ACTION_RELOAD;
        case SDLK_F12:
            return VIEW_ACTION_SCREENSHOT;
        case SDLK_h:
            return VIEW_ACTION_HEATMAP;
        case SDLK_l:
            return VIEW_ACTION_SHADOWS;
        default:
            return VIEW_ACTION_NONE;
    }
}

bool viewActionRepeats(int action) { return action >= VIEW_ACTION_FORWARD && action <= VIEW_ACTION_TURN_DOWN; }

namespace {

// Runs `task` on a thread of its own while this thread keeps the window's
// events flowing (SDL 1.2 reads them only on the thread that opened the
// window) and shows caption() whenever it changes, looked at every
// VIEW_BUILD_POLL_MS. Closing the window, Escape, or SIGTERM and SIGINT
// (which SDL turns into a quit event) raise the flag the task is handed;
// *closed is set for all but Escape. An exception of the task passes on once
// it ended.
void runBesideWindow(const std::function<void(const std::atomic<bool>*)>& task,
                     const std::function<std::string()>& caption, bool* stopped, bool* closed) {
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    *closed = false;
    std::thread worker([&] {
        try {
            task(&stop);
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    });
    std::string shown;
    while (!finished) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) *closed = true;
            if (event.type == SDL_QUIT || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)) {
                stop = true;
            }
        }
        const std::string now = caption();
        if (now != shown) {
            shown = now;
            setCaption(shown);
        }
        SDL_Delay(VIEW_BUILD_POLL_MS);
    }
    worker.join();
    *stopped = stop;
    if (failure) std::rethrow_exception(failure);
}

// "1.2" for 1234 ms.
std::string tenths(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
    return text;
}

// "12.3" for a count of bytes in millions.
std::string megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

// The size of the scene's file, 0 for the cloud or a file that cannot be looked at.
uint64_t sceneFileBytes(const CViewOptions* options) {
    const std::string& path = !options->trianglePath.empty() ? options->trianglePath : options->objPath;
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

// Loads the options' scene into *scene beside the window, the caption saying
// what is read, how far and for how long. False with *error set when it cannot be
// read (the scene then empty); *stopped and *closed as runBesideWindow's.
bool loadBesideWindow(CViewScene* scene, const CViewOptions* options, const char* doing, std::string* error,
                      bool* stopped, bool* closed) {
    const int64_t startMs = elapsedMs();
    const uint64_t bytes = sceneFileBytes(options);
    const std::string what = std::string(doing) + " " + (bytes > 0 ? viewSceneFileName(options) : "the scene");
    std::atomic<uint64_t> bytesRead{0};
    bool loaded = false;
    runBesideWindow([&](const std::atomic<bool>*) { loaded = loadViewScene(scene, options, error, &bytesRead); },
                    [&]() {
                        // "loading bunny.obj... 12.3 of 41.2 MB, 1.5 s" (the
                        // read's share as far as the reader tells it), then
                        // "... 41.2 MB read, placing the triangles, 2.0 s".
                        std::string text = what + "...";
                        const uint64_t read = bytesRead;
                        if (bytes > 0 && read >= bytes) {
                            text += " " + megabytes(bytes) + " MB read, placing the triangles,";
                        } else {
                            if (read > 0) text += " " + megabytes(read) + " of";
                            if (bytes > 0) text += " " + megabytes(bytes) + " MB,";
                        }
                        return text + " " + tenths(elapsedMs() - startMs) + " s";
                    },
                    stopped, closed);
    return loaded;
}

// Builds the scene's tree beside the window (stopped at its next node by the
// flag), the caption counting the nodes made, the share of the scene's
// volume finished (for the builds that know it) and the seconds. False when
// it was stopped, the scene then without a tree.
bool buildBesideWindow(CViewScene* scene, int strategy, int threads, bool* closed) {
    std::atomic<uint64_t> nodes{0};
    std::atomic<int> permille{-1};
    const int64_t startMs = elapsedMs();
    struct CProgressSink {
        std::atomic<uint64_t>* nodes;
        std::atomic<int>* permille;
    } sink = {&nodes, &permille};
    auto note = [](void* user, const CKdBuildProgress* progress) {
        const CProgressSink* to = static_cast<const CProgressSink*>(user);
        to->nodes->store(progress->nodes);
        to->permille->store(progress->shareDone < 0.0 ? -1 : static_cast<int>(1000.0 * progress->shareDone));
    };
    bool cancelled = false;
    bool stopped = false;
    runBesideWindow(
        [&](const std::atomic<bool>* stop) {
            try {
                buildViewTree(scene, strategy, threads, stop, note, &sink);
            } catch (const CKdBuildCancelled&) {
                cancelled = true;
            }
        },
        [&]() {
            std::string text = "compiling kd tree...";
            if (nodes > 0) text += " " + std::to_string(nodes.load()) + " nodes";
            if (permille >= 0) text += ", " + std::to_string(permille / 10) + "." + std::to_string(permille % 10) + " % done";
            if (nodes > 0) text += ", " + tenths(elapsedMs() - startMs) + " s";
            return text;
        },
        &stopped, closed);
    return !cancelled;
}

// Reads the options' scene and builds its tree again beside the window, then
// puts it in *scene's place. False, *scene as it was, when the file no longer
// reads (*why says so), memory runs out (*why says so) or the user stopped it
// (*why empty; closing the window also sets *quit).
bool reloadBesideWindow(CViewScene* scene, const CViewOptions* options, int threads, std::string* why,
                        bool* quit) {
    CViewScene fresh = emptyViewScene();
    bool stopped = false;
    bool closed = false;
    try {
        const bool loaded = loadBesideWindow(&fresh, options, "reloading", why, &stopped, &closed);
        if (loaded && !stopped && buildBesideWindow(&fresh, options->strategy, threads, &closed)) {
            moveViewScene(scene, &fresh);
            return true;
        }
        if (loaded) why->clear();
    } catch (const std::bad_alloc&) {
        *why = "out of memory";
    } catch (const CKdSizeLimit& e) {
        *why = std::string("too large: ") + e.what();
    }
    releaseViewScene(&fresh);
    if (closed) *quit = true;
    return false;
}

}  // namespace

namespace {

// Returns once an event waits in SDL's queue (left there), looking every
// 10 ms, or after VIEW_SETTLED_WAKE_MS without one (the caption's report
// still comes once a second): a settled view costs next to nothing.
constexpr int VIEW_SETTLED_WAKE_MS = 200;

void waitForViewEvent() {
    SDL_Event event;
    for (int waited = 0; waited < VIEW_SETTLED_WAKE_MS; waited += 10) {
        SDL_PumpEvents();
        if (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_ALLEVENTS) > 0) return;
        SDL_Delay(10);
    }
}

}  // namespace

namespace {

// The signal that asked the run to end (0: none). SDL turns SIGTERM and
// SIGINT into a quit event; the viewer notes which signal it was before
// SDL's handler runs, so that a run a signal ended says so and exits with
// 128 + its number, as rtrt_bench does, while closing the window and Escape
// still end it cleanly with 0.
volatile std::sig_atomic_t g_endingSignal = 0;
void (*g_sdlSignalHandler[2])(int) = {nullptr, nullptr};  // SDL's handlers of SIGTERM and SIGINT

extern "C" void noteEndingSignal(int signal) {
    g_endingSignal = signal;
    void (*sdl)(int) = g_sdlSignalHandler[signal == SIGTERM ? 0 : 1];
    if (sdl != nullptr) sdl(signal);
}

// Puts noteEndingSignal in front of the handlers SDL put on SIGTERM and SIGINT.
void noteQuitSignals() {
    const int signals[2] = {SIGTERM, SIGINT};
    for (int k = 0; k < 2; ++k) {
        struct sigaction current = {};
        if (sigaction(signals[k], nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
            current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN || current.sa_handler == noteEndingSignal) {
            continue;
        }
        g_sdlSignalHandler[k] = current.sa_handler;
        struct sigaction action = {};
        action.sa_handler = noteEndingSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signals[k], &action, nullptr);
    }
}

// The run's last words and status: "Exited cleanly" and 0, or, when a signal
// asked it to end, one line naming the signal and 128 + its number.
int endOfRun() {
    const int signal = g_endingSignal;
    if (signal == 0) {
        std::printf("Exited cleanly\n");
        return 0;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "rtrt_view: stopped by %s\n", signal == SIGTERM ? "SIGTERM" : "SIGINT");
    return 128 + signal;
}

}  // namespace

int runView(const CViewOptions* options, const CViewFrameHook* hook) {
    // Without a display SDL 1.2 falls back to drawing the frames as text into
    // the terminal and keeps running; a viewer there is of no use.
    if (onlyTextTerminal()) {
        std::fprintf(stderr,
                     "rtrt_view: no display (DISPLAY is not set): run it on an X display, or headless with "
                     "scripts/run.sh --view, which starts a virtual one\n");
        return 1;
    }

    CTbbThreadLimit tbbLimit;
    const int threads = fitViewThreads(options, &tbbLimit);
    CViewScene scene = emptyViewScene();
    std::string error;
    // Without a window a mesh that cannot be loaded is still the first thing
    // to say: it is read before SDL's own complaint.
    auto sayWhyNoWindow = [&](const std::string& sdlLine) {
        if (!loadViewScene(&scene, options, &error)) {
            std::fprintf(stderr, "rtrt_view: %s\n", error.c_str());
            return 1;
        }
        releaseViewScene(&scene);
        std::printf("%s", sdlLine.c_str());
        return 1;
    };
    if (SDL_Init(SDL_INIT_VIDEO) < 0) return sayWhyNoWindow(std::string("Unable to init SDL: ") + SDL_GetError() + "\n");
    noteQuitSignals();
    setCaption("tessmar rtrt_view");
    std::atexit(SDL_Quit);
    // The window follows the user's resizing, except in an --mpi run, whose
    // other processes render frames of the size they were started with.
    const Uint32 videoFlags = SDL_HWSURFACE | SDL_DOUBLEBUF | (hook == nullptr ? SDL_RESIZABLE : 0);
    SDL_Surface* screen = SDL_SetVideoMode(static_cast<int>(options->width), static_cast<int>(options->height), 32,
                                           videoFlags);
    if (screen == nullptr) {
        return sayWhyNoWindow("Unable to set " + std::to_string(options->width) + "x" +
                              std::to_string(options->height) + " video: " + SDL_GetError() + "\n");
    }
    SDL_EnableKeyRepeat(SDL_DEFAULT_REPEAT_DELAY, SDL_DEFAULT_REPEAT_INTERVAL);

    // The scene's files, then its tree, while the caption says how far they are.
    bool stopped = false;
    bool closed = false;
    if (!loadBesideWindow(&scene, options, "loading", &error, &stopped, &closed)) {
        std::fprintf(stderr, "rtrt_view: %s\n", error.c_str());
        return 1;
    }
    if (!scene.warning.empty()) std::fprintf(stderr, "rtrt_view: %s\n", scene.warning.c_str());
    if (stopped) {
        releaseViewScene(&scene);
        std::printf("rtrt_view: stopped while loading\n");
        return endOfRun();
    }
    setCaption("compiling kd tree...");
    if (!buildBesideWindow(&scene, options->strategy, threads, &closed)) {
        releaseViewScene(&scene);
        std::printf("rtrt_view: kd build stopped\n");
        return endOfRun();
    }
    if (hook != nullptr && !hook->start(hook->context, &scene, options)) {
        releaseViewScene(&scene);
        return 1;
    }
    CViewFrames frames;
    beginViewFrames(&frames, options, threads);
    // For H, made on its first use: at 16383 x 16383 it is 2 GB.
    std::vector<CRayCost> costs;

    CViewState state;
    startViewState(&state, options, threads, elapsedMs());
    if (hook != nullptr) state.ranks = hook->ranks;
    // What the camera turns about and frames, from the scene shown.
    auto focusOnScene = [&]() {
        CTurntable table;
        // A mesh file is y-up: shown on a turntable that frames it, upright.
        if (!options->objPath.empty() &&
            turntableOf(&scene.objects, &table, turntableViewHalf(frames.frame.width, frames.frame.height))) {
            useViewTurntable(&state, &table);
        }
        CTurntable focus;
        if (state.turntable) {
            useViewFocus(&state, &state.table);
        } else if (viewFocusOf(&scene, &focus)) {
            useViewFocus(&state, &focus);
        }
    };
    focusOnScene();
    std::set<int> keysDown;
    CViewMeter meter;
    startViewMeter(&meter, elapsedMs());
    CViewTreeFigures tree = viewTreeFiguresOf(&scene);
    std::vector<uint8_t> shownPixels;  // the frame with what O and F1 draw over it
    CFrameReport report;
    beginFrameReport(&report, elapsedMs());
    // Until the first report the caption names the program; then the figures.
    CViewSamples samples;
    samples.target = options->samples;
    auto captionNow = [&]() {
        std::string notes = viewCaptionNotes(scene.name, options->strategy, &state);
        const uint32_t shown = viewSamplesShown(&samples);
        if (shown > 1) notes += (notes.empty() ? " " : ", ") + std::to_string(shown) + " samples";
        return (report.caption[0] != '\0' ? std::string(report.caption) : std::string("tessmar rtrt_view")) + notes;
    };
    std::string caption = captionNow();
    setCaption(caption);
    while (!state.quitRequested) {
        if (countFramePass(&report, elapsedMs(), elapsedMs, &scene.tree->rayCount, &scene.tree->emptyLeafCount)) {
            caption = captionNow();
            setCaption(caption);
        }
        const CMatrix4 camera = viewCameraMatrix(&state, elapsedMs());
        const uint32_t raysBefore = scene.tree->rayCount;  // the frame's own rays: the count only grows meanwhile
        // The other processes of an --mpi run wait for every frame and give
        // up after a silence, so they keep rendering while H shows the heat
        // map; it is measured here, on one thread (every process holds the
        // same tree).
        // A still view gathers samples, and stops once it has them all;
        // frames shared with other processes, and the heat map, stay plain.
        const CViewStill now = {camera, state.shadows, state.reflectDepth, frames.frame.width, frames.frame.height,
                                scene.tree};
        const bool settled = !nextViewSamples(&samples, &now, hook == nullptr && !state.heatmap);
        if ((!state.heatmap || hook != nullptr) && !settled) {
            g_lighting.shadows = state.shadows;
            g_lighting.aoRays = options->aoRays;
            renderViewStep(hook, &scene, &frames, state.threads, options->tracer, &camera, state.reflectDepth);
        }
        if (state.heatmap) {
            costs.resize(static_cast<std::size_t>(frames.frame.width) * frames.frame.height);
            uint32_t rays = 0;
            measureFrameCosts(&scene.list, &frames.frame, &camera, costs.data(), hook == nullptr ? &rays : nullptr);
            scene.tree->rayCount += rays;
            CHeatmapSummary summary;
            paintHeatmap(costs.data(), &frames.frame, &summary);
        }
        // The figures and the help are drawn over a copy: the rendered frame
        // stays the picture alone.
        CFrameBuffer shown = frames.frame;
        if (state.overlay || state.help) {
            const std::size_t bytes = static_cast<std::size_t>(shown.width) * shown.height * 3;
            shownPixels.assign(frames.frame.pixels, frames.frame.pixels + bytes);
            shown.pixels = shownPixels.data();
            if (state.overlay) {
                const double fps = meter.framesPerSecond;
                const CViewFigures figures = {fps,
                                              fps * shown.width * shown.height,
                                              meter.raysPerSecond,
                                              shown.width,
                                              shown.height,
                                              kdStrategyName(options->strategy),
                                              tree.nodes,
                                              tree.depth,
                                              tree.sahCost,
                                              state.threads,
                                              state.ranks,
                                              static_cast<int>(viewSamplesShown(&samples))};
                drawViewOverlay(&shown, &figures);
            }
            if (state.help) drawViewHelp(&shown);
        }
        blitFrame(&shown, screen);
        countViewFrame(&meter, elapsedMs(), scene.tree->rayCount - raysBefore);
        CViewEvents events = {0, 0};
        drainViewEvents(&state, &keysDown, &events);
        // The frame just shown is the one saved.
        for (; state.screenshotsRequested > 0; --state.screenshotsRequested) writeScreenshot(&shown, hook);
        // F5: the file read and the tree built again, the camera kept; what
        // fails leaves the scene shown and says why (the other processes of
        // an --mpi run hold the scene they started with: not there).
        if (state.reloadsRequested > 0 && hook == nullptr) {
            std::string why;
            if (reloadBesideWindow(&scene, options, threads, &why, &state.quitRequested)) {
                tree = viewTreeFiguresOf(&scene);
                focusOnScene();
                state.notice.clear();
            } else if (!why.empty()) {
                std::fprintf(stderr, "rtrt_view: reload failed: %s\n", why.c_str());
                std::fflush(stderr);
                state.notice = "reload failed: " + why;
            }
        }
        if (state.reloadsRequested > 0) {
            // The events read meanwhile are gone, key releases among them.
            keysDown.clear();
            state.reloadsRequested = 0;
        }
        // A change of the controls shows at once, beside the last figures.
        const std::string changed = captionNow();
        if (changed != caption) {
            caption = changed;
            setCaption(caption);
        }
        SDL_Flip(screen);
        // Settled: nothing changes until an event comes.
        if (settled && keysDown.empty()) waitForViewEvent();
        // (SDL may report the size it was just given again: nothing to do then.)
        if (events.resizeWidth > 0 && events.resizeHeight > 0 &&
            (static_cast<uint32_t>(events.resizeWidth) != frames.frame.width ||
             static_cast<uint32_t>(events.resizeHeight) != frames.frame.height)) {
            // The next frame is made at the window's new size; SDL 1.2 gives
            // the window a new surface for it.
            const uint32_t width = std::min<uint32_t>(static_cast<uint32_t>(events.resizeWidth), VIEW_MAX_WIDTH);
            const uint32_t height =
                std::min<uint32_t>(static_cast<uint32_t>(events.resizeHeight), OPTIONS_MAX_FRAME_EDGE);
            SDL_Surface* resized = SDL_SetVideoMode(static_cast<int>(width), static_cast<int>(height), 32, videoFlags);
            if (resized != nullptr) {
                screen = resized;
                resizeViewFrames(&frames, width, height);
                std::vector<CRayCost>().swap(costs);  // made again at the new size when H shows it
                setViewFrameSize(&state, width, height);
            }
        }
    }

    endViewFrames(&frames);
    releaseViewScene(&scene);
    return endOfRun();
}

}  // namespace tessmar
