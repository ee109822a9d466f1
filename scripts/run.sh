#!/usr/bin/env bash
# Builds the ray tracer and runs it: rtrt, rtrt_small, or the viewer
# rtrt_view with its own options.
#
# With a display (DISPLAY set) the program opens its window there, with the
# x11 video driver chosen explicitly, and runs until Escape or closing the
# window ends it. Without one, SDL 1.2 would quietly fall back to painting
# ASCII art in the terminal; instead the program runs in a virtual display
# (xvfb-run) for a bounded time: the window caption is printed once a second
# as read from outside, a screenshot of the window is saved as PNG, Escape
# ends the program, and its output and exit status are reported.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  cat <<'EOF'
Usage: scripts/run.sh [options]
  --small            run rtrt_small (256x192) instead of rtrt (512x384)
  --view [-- ARGS]   run rtrt_view instead, with ARGS as its options
                     (scripts/run.sh --view -- --help lists them)
  --seconds N        without a display: let it run N seconds (default 10)
  --screenshot FILE  without a display: save the screenshot there
                     (default: BUILD_DIR/PROGRAM-screenshot.png)
  --headless         use a virtual display even when DISPLAY is set
  --build-dir DIR    build folder (default: build/ in the repository)
  --no-build         run what the build folder holds; install and build nothing
  -h, --help         show this text
EOF
}

program=rtrt
view_args=()
run_seconds=10
screenshot=
headless=no
build_dir=$root/build
build=yes
inside_virtual_display=no

while [ $# -gt 0 ]; do
  case $1 in
    --small) program=rtrt_small ;;
    --view) program=rtrt_view ;;
    --)
      shift
      view_args=("$@")
      break
      ;;
    --seconds)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      run_seconds=$2
      shift
      ;;
    --screenshot)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      screenshot=$2
      shift
      ;;
    --headless) headless=yes ;;
    --build-dir)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      build_dir=$2
      shift
      ;;
    --no-build) build=no ;;
    --inside-virtual-display) inside_virtual_display=yes ;;  # internal: the re-run under xvfb-run
    -h | --help)
      usage
      exit 0
      ;;
    *)
      echo "run.sh: unknown option '$1'" >&2
      usage >&2
      exit 2
      ;;
  esac
  shift
done

if [ ${#view_args[@]} -gt 0 ] && [ "$program" != rtrt_view ]; then
  echo "run.sh: options after -- are rtrt_view's; add --view" >&2
  exit 2
fi
if ! [[ $run_seconds =~ ^[0-9]+$ ]] || [ "$run_seconds" -lt 1 ]; then
  echo "run.sh: --seconds wants a whole number of seconds, 1 or more (got '$run_seconds')" >&2
  exit 2
fi
build_dir=$(realpath -m "$build_dir")
screenshot=$(realpath -m "${screenshot:-$build_dir/$program-screenshot.png}")

# A sanitizer build of the program reports one leak that is SDL 1.2's own
# (XCreateIC in SDL_Init); suppress exactly that. The frame is only seen with
# the slow unwinder. No effect on other builds.
if [ "$inside_virtual_display" = no ]; then
  export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/tools/lsan_sdl_x11.supp:print_suppressions=0"
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
fi

# Milliseconds since the epoch.
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Sleeps the given number of milliseconds (0 or more).
sleep_ms() { sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"; }

# The program's window: the one named window on the virtual display.
find_window() { xdotool search --name '.' 2>/dev/null | head -n 1 || true; }

# Runs the program on the virtual display xvfb-run gave us, watches it from
# outside, then ends it with Escape. Exits with the program's status.
watch_in_virtual_display() {
  local output pid window= caption status=0 killed=no shot_failed=no start tick
  output=$(mktemp)
  cd "$build_dir"
  SDL_VIDEODRIVER=x11 "./$program" "${view_args[@]}" >"$output" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true; rm -f "$output"' EXIT
  echo "$program runs on virtual display $DISPLAY for $run_seconds s; window caption once a second:"
  start=$(now_ms)
  for ((tick = 1; tick <= run_seconds; tick++)); do
    local wait_ms=$((start + tick * 1000 - $(now_ms)))
    [ "$wait_ms" -gt 0 ] && sleep_ms "$wait_ms"
    kill -0 "$pid" 2>/dev/null || break
    [ -n "$window" ] || window=$(find_window)
    caption=
    [ -n "$window" ] && caption=$(xdotool getwindowname "$window" 2>/dev/null || true)
    printf '[%3ds] %s\n' "$tick" "${caption:-(no window yet)}"
  done

  if kill -0 "$pid" 2>/dev/null; then
    [ -n "$window" ] || window=$(find_window)
    if [ -n "$window" ] && import -window "$window" "$screenshot" 2>/dev/null; then
      echo "Screenshot of the window: $screenshot"
    else
      echo "No screenshot could be taken of the window." >&2
      shot_failed=yes
    fi
    if [ -n "$window" ]; then
      echo "Sending Escape."
      xdotool key --window "$window" Escape 2>/dev/null || true
      local deadline=$(($(now_ms) + 30000))
      while kill -0 "$pid" 2>/dev/null && [ "$(now_ms)" -lt "$deadline" ]; do sleep 0.1; done
    fi
    if kill -0 "$pid" 2>/dev/null; then
      echo "$program did not end after Escape; stopping it." >&2
      kill "$pid" 2>/dev/null || true
      killed=yes
    fi
  else
    echo "$program ended by itself before its time was up."
  fi
  wait "$pid" || status=$?
  trap 'rm -f "$output"' EXIT
  cat "$output"
  echo "$program exit status: $status"
  if [ "$status" -eq 0 ] && { [ "$killed" = yes ] || [ "$shot_failed" = yes ]; }; then
    exit 1
  fi
  exit "$status"
}

if [ "$inside_virtual_display" = yes ]; then
  watch_in_virtual_display
fi

if [ "$build" = yes ]; then
  "$root/scripts/install-deps.sh" run
  configure=(-S "$root" -B "$build_dir")
  [ -f "$build_dir/CMakeCache.txt" ] || configure+=(-DCMAKE_BUILD_TYPE=Release)
  cmake "${configure[@]}" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)" --target "$program"
fi
if [ ! -x "$build_dir/$program" ]; then
  echo "run.sh: no $build_dir/$program; build it first (run without --no-build)" >&2
  exit 1
fi

if [ "$headless" = no ] && [ -n "${DISPLAY:-}" ]; then
  cd "$build_dir"
  SDL_VIDEODRIVER=x11 exec "./$program" "${view_args[@]}"
fi

for tool in xvfb-run xauth xdotool import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run.sh: $tool is missing; run without --no-build to install it" >&2
    exit 1
  fi
done
# A 24-bit screen: xvfb-run's default is 8 bits, which SDL would emulate.
# -noreset: SDL_Init opens the display, closes it and at once opens it again;
# without it the server resets when that first, only client leaves, and the
# second connection can fail ("Couldn't open X11 display").
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset" \
  bash "$root/scripts/run.sh" --inside-virtual-display --no-build \
  $([ "$program" = rtrt_small ] && echo --small) $([ "$program" = rtrt_view ] && echo --view) \
  --seconds "$run_seconds" --screenshot "$screenshot" --build-dir "$build_dir" -- "${view_args[@]}"
