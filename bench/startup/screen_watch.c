/* Watches the X screen for a program's window to show a colour, as a user's
 * eye would: it polls the largest viewable top-level window's pixels (through
 * shared memory when the server offers it) every millisecond and reports, on
 * CLOCK_MONOTONIC, when the window was first seen and when the colour first
 * covered at least the given fraction of it.
 *
 *   quenfold_bench_screen RRGGBB FRACTION TIMEOUT_MS
 *
 * It prints "ready" once connected and no window is on the screen (start the
 * program after that), then one JSON line:
 *   {"seen_ns":..,"covered_ns":..,"width":..,"height":..,"fraction":..}
 * with covered_ns null when the time-out passed first (exit status 1). */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

/* Rows in the band read at every poll. */
enum { kBand = 64 };

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* Windows come and go between two requests; a request about one that is
 * gone fails, and the next poll sees the tree as it is then. */
static int ignore_error(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

/* The largest viewable child of the root window at least 64 pixels a side. */
static int find_window(Display* display, Window root, XWindowAttributes* found) {
  Window root_return, parent, *children = NULL;
  unsigned count = 0;
  long best = 0;
  if (!XQueryTree(display, root, &root_return, &parent, &children, &count))
    return 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a = {0};
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable ||
        a.width < 64 || a.height < 64)
      continue;
    if ((long)a.width * a.height > best) {
      best = (long)a.width * a.height;
      *found = a;
    }
  }
  if (children != NULL)
    XFree(children);
  return best > 0;
}

/* A window can extend past the screen; only the visible part is read. */
static void clip(const XWindowAttributes* a, int screen_w, int screen_h, int* x, int* y, int* w,
                 int* h) {
  *x = a->x < 0 ? 0 : a->x;
  *y = a->y < 0 ? 0 : a->y;
  int right = a->x + a->width + 2 * a->border_width;
  int bottom = a->y + a->height + 2 * a->border_width;
  right = right > screen_w ? screen_w : right;
  bottom = bottom > screen_h ? screen_h : bottom;
  *w = right - *x;
  *h = bottom - *y;
}

/* The fraction of the pixels in the rectangle (root coordinates) that have
 * the colour, or -1 when the server did not answer. */
static double coverage(Display* display, Window root, XImage* shared, int x, int y, int w, int h,
                       unsigned long colour) {
  if (w <= 0 || h <= 0)
    return -1;
  XImage* image = NULL;
  if (shared != NULL) {
    /* The server packs the w x h rectangle at the segment's start; with 32
     * bits a pixel no line has padding. */
    shared->width = w;
    shared->height = h;
    shared->bytes_per_line = w * 4;
    if (XShmGetImage(display, root, shared, x, y, AllPlanes))
      image = shared;
  } else {
    image = XGetImage(display, root, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  }

  double fraction = -1;
  if (image != NULL && image->bits_per_pixel == 32) {
    /* Every second pixel in both directions is plenty for a flat colour. */
    long match = 0, total = 0;
    for (int row = 0; row < h; row += 2) {
      const uint32_t* line = (const uint32_t*)(image->data + (long)row * image->bytes_per_line);
      for (int col = 0; col < w; col += 2) {
        match += (line[col] & 0xffffff) == colour;
        ++total;
      }
    }
    fraction = (double)match / (double)total;
  }
  if (image != NULL && image != shared)
    XDestroyImage(image);
  return fraction;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: quenfold_bench_screen RRGGBB FRACTION TIMEOUT_MS\n", stderr);
    return 2;
  }
  char* end = NULL;
  const unsigned long colour = strtoul(argv[1], &end, 16);
  const double wanted = strtod(argv[2], NULL);
  const long timeout_ms = strtol(argv[3], NULL, 10);
  if (*end != '\0' || strlen(argv[1]) != 6 || !(wanted > 0 && wanted <= 1) || timeout_ms <= 0) {
    fputs("quenfold_bench_screen: give a colour as RRGGBB, a fraction in (0, 1] and a time-out\n",
          stderr);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fputs("quenfold_bench_screen: cannot open the display\n", stderr);
    return 1;
  }
  XSetErrorHandler(ignore_error);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  const int screen_w = DisplayWidth(display, screen);
  const int screen_h = DisplayHeight(display, screen);
  if (visual->class != TrueColor || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
      visual->blue_mask != 0xff) {
    fputs("quenfold_bench_screen: the screen is not 24-bit true colour\n", stderr);
    return 1;
  }

  XShmSegmentInfo shm = {0};
  XImage* shared = NULL;
  if (XShmQueryExtension(display)) {
    shared = XShmCreateImage(display, visual, (unsigned)depth, ZPixmap, NULL, &shm,
                             (unsigned)screen_w, (unsigned)screen_h);
    if (shared != NULL && shared->bits_per_pixel != 32) {
      XDestroyImage(shared);
      shared = NULL;
    }
    if (shared != NULL) {
      shm.shmid =
          shmget(IPC_PRIVATE, (size_t)shared->bytes_per_line * shared->height, IPC_CREAT | 0600);
      shm.shmaddr = shared->data = shm.shmid < 0 ? NULL : shmat(shm.shmid, NULL, 0);
      shm.readOnly = False;
      if (shm.shmaddr == NULL || shm.shmaddr == (void*)-1 || !XShmAttach(display, &shm)) {
        XDestroyImage(shared);
        shared = NULL;
      }
      XSync(display, False);
      if (shm.shmid >= 0)
        shmctl(shm.shmid, IPC_RMID, NULL); /* freed when both sides detach */
    }
  }
  /* A window of the program before may still be on screen while the server
   * tears it down: wait until the screen is empty, so that a new window is
   * the new program's. */
  const struct timespec pause = {0, 1000000};
  const int64_t empty_by = now_ns() + 5 * (int64_t)1000000000;
  XWindowAttributes left;
  while (find_window(display, root, &left)) {
    if (now_ns() >= empty_by) {
      fputs("quenfold_bench_screen: a window from before is still on the screen\n", stderr);
      return 1;
    }
    nanosleep(&pause, NULL);
  }
  puts("ready");
  fflush(stdout);

  const int64_t deadline = now_ns() + (int64_t)timeout_ms * 1000000;
  int64_t seen = 0, covered = 0;
  int width = 0, height = 0;
  double fraction = 0;
  while (covered == 0 && now_ns() < deadline) {
    XWindowAttributes a = {0};
    if (!find_window(display, root, &a)) {
      nanosleep(&pause, NULL);
      continue;
    }
    if (seen == 0)
      seen = now_ns();
    width = a.width;
    height = a.height;
    int x, y, w, h;
    clip(&a, screen_w, screen_h, &x, &y, &w, &h);
    /* A band across the middle is cheap to read every millisecond; only when
     * it shows the colour is the whole window read, and that decides. */
    const int band_y = h > kBand ? y + (h - kBand) / 2 : y;
    const int band_h = h > kBand ? kBand : h;
    if (coverage(display, root, shared, x, band_y, w, band_h, colour) >= wanted) {
      fraction = coverage(display, root, shared, x, y, w, h, colour);
      if (fraction >= wanted)
        covered = now_ns();
    }
    if (covered == 0)
      nanosleep(&pause, NULL);
  }
  printf("{\"seen_ns\":");
  if (seen != 0)
    printf("%lld", (long long)seen);
  else
    printf("null");
  printf(",\"covered_ns\":");
  if (covered != 0)
    printf("%lld", (long long)covered);
  else
    printf("null");
  printf(",\"width\":%d,\"height\":%d,\"fraction\":%.4f}\n", width, height, fraction);
  fflush(stdout);
  if (shared != NULL) {
    XShmDetach(display, &shm);
    shmdt(shm.shmaddr);
    shared->data = NULL;
    XDestroyImage(shared);
  }
  XCloseDisplay(display);
  return covered != 0 ? 0 : 1;
}
