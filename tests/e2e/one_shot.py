"""End-to-end scenarios of the one-shot sign-in rule on every path that can
reach a redeem address again (the engine's context menu, the mouse's back
and forward buttons, a page of another host stepping back), and of redeem
answers that never come or cannot be shown. Run by e2e.py inside its closed
world (harness.World)."""

import time

from shell_pages import pointer_on_window, press, redeems, second_launch

REDEEM = "/api/desktop/redeem"

# Every page reports where it is; a redeem answer moves on where its code
# says, and a page of another host steps back into the history.
ACT = """(async function () {
  await report('shown', { host: location.host, path: location.pathname,
                          code: new URLSearchParams(location.search).get('code') });
  const code = new URLSearchParams(location.search).get('code') || '';
  if (location.pathname === '/api/desktop/redeem') {
    if (code.startsWith('on-'))
      setTimeout(() => { location.href = '/after'; }, 300);
    if (code === 'script')
      setTimeout(() => { location.href = 'https://@OTHER@/away'; }, 300);
  }
  if (location.pathname === '/away')
    setTimeout(() => history.go(-1), 300);
})();"""


def shown(h):
    with h.service.lock:
        return [r["data"] for r in h.service.reports if r["kind"] == "shown"]


def wait_shown(h, after, want, what, timeout=20):
    """Waits for a page reported after the first `after` reports that
    matches want(report); returns it."""
    found = h.service.wait(
        lambda _, reps: [d for d in [r["data"] for r in reps if r["kind"] == "shown"][after:]
                         if want(d)], timeout, what)
    return found[0]


def is_start(d):
    return d["path"] == "/" and d["host"].startswith("www.")


def context_menu(h, item):
    """Opens the page's context menu (Back, Forward, Stop, Reload) and picks
    its first item ("first") or its last ("last") with the keyboard: the
    labels follow the session's language."""
    wid = pointer_on_window(h)
    h.xt("xdotool", "mousemove", "--window", wid, "640", "400", "click", "3")
    time.sleep(0.7)
    h.xt("xdotool", "key", "--delay", "100", "Down" if item == "first" else "Up", "Return")


def mouse_button(h, button):
    wid = pointer_on_window(h)
    h.xt("xdotool", "mousemove", "--window", wid, "640", "400", "click", str(button))


def settled_redeems(h, expected):
    time.sleep(1.5)  # a repeated request would have come by now
    got = redeems(h)
    assert got == [f"{REDEEM}?code={c}" for c in expected], got


def scenario_one_shot_paths(h, check):
    """The engine's context menu Reload on a redeem answer and Back to one,
    the mouse's back and forward buttons, and a page of another host calling
    history.go(-1) into a redeem answer: each code is requested once, and a
    way back to it shows the start address."""
    s = h.service
    s.reset(act=ACT.replace("@OTHER@", h.other))
    app = h.launch()
    codes = []
    try:
        wait_shown(h, 0, is_start, "the start page")

        def sign_in(code, then=None):
            codes.append(code)
            before = len(shown(h))
            second_launch(h, code)
            wait_shown(h, before, lambda d: d["code"] == code, f"the redeem answer of {code}")
            if then:
                wait_shown(h, before, then, f"the page after {code}")

        def menu_reload():
            sign_in("menu")
            before = len(shown(h))
            context_menu(h, "last")
            wait_shown(h, before, is_start, "the start address after Reload")
            settled_redeems(h, codes)
        check("the context menu's Reload on a redeem answer loads the start address, not the "
              "code again", menu_reload)

        def menu_back():
            sign_in("on-menu", lambda d: d["path"] == "/after")
            before = len(shown(h))
            context_menu(h, "first")
            wait_shown(h, before, is_start, "the start address after Back")
            settled_redeems(h, codes)
        check("the context menu's Back to a redeem answer loads the start address, not the code "
              "again", menu_back)

        def mouse():
            page = shown(h)[-1]
            sign_in("on-mouse", lambda d: d["path"] == "/after")
            before = len(shown(h))
            mouse_button(h, 8)
            wait_shown(h, before, lambda d: d == page, f"{page} again after button 8", 10)
            before = len(shown(h))
            mouse_button(h, 9)
            wait_shown(h, before, lambda d: d["path"] == "/after", "the page after button 9", 10)
            settled_redeems(h, codes)
        check("the mouse's back and forward buttons step the history over the redeem answer",
              mouse)

        def script():
            sign_in("script", lambda d: d["path"] == "/away")
            before = len(shown(h))
            wait_shown(h, before, is_start, "the start address after history.go(-1)")
            settled_redeems(h, codes)
        check("history.go(-1) from a page of another host into a redeem answer loads the start "
              "address, not the code again", script)
    finally:
        h.stop(app)


def scenario_stalled_redeem(h, check):
    """A redeem answer that never comes (no answer, or headers and a few
    bytes) or one the engine cannot show (204, an attachment, a redirect to
    data:): our error page with Try again to the start address, the keys
    work meanwhile, and the next code is requested once."""
    s = h.service
    s.reset(act=ACT.replace("@OTHER@", h.other))
    codes = []

    def sign_in(code, answer):
        with s.lock:
            s.redeem_answer = answer
        codes.append(code)
        second_launch(h, code)
        s.wait(lambda reqs, _: [r for r in reqs if r["path"].endswith(f"code={code}")], 20,
               f"the redeem request of {code}")

    def try_again(what):
        before = len(shown(h))
        press(h, "Tab", "Return")
        wait_shown(h, before, is_start, f"the start address from Try again ({what})", 10)

    # The program's own bound (30 s) while the user presses keys.
    app = h.launch()
    try:
        wait_shown(h, 0, is_start, "the start page")

        def keys():
            for code, keys in (("keys-f5", "F5"), ("keys-back", "alt+Left")):
                sign_in(code, "hang")
                time.sleep(1.0)
                before = len(shown(h))
                press(h, keys)
                wait_shown(h, before, is_start, f"the start address after {keys}", 10)
            settled_redeems(h, codes)
        check("while a redeem answer hangs F5 and Alt+Left still work and never repeat the code",
              keys)
    finally:
        h.stop(app)

    before = len(shown(h))
    app = h.launch(env={"QUENFOLD_TEST_NAVIGATION_TIMEOUT_MS": "3000"})
    try:
        wait_shown(h, before, is_start, "the start page of the second run")

        def hung():
            for answer in ("hang", "partial"):
                sign_in(f"{answer}-1", answer)
                with s.lock:
                    s.redeem_answer = None
                # A link that comes meanwhile waits for the time-out, then goes.
                before = len(shown(h))
                codes.append(f"{answer}-2")
                second_launch(h, f"{answer}-2")
                wait_shown(h, before, lambda d, c=f"{answer}-2": d["code"] == c,
                           f"the next code after the {answer} time-out", 15)
            # The last one hangs alone: our error page follows.
            sign_in("hang-last", "hang")
            time.sleep(4.5)
            try_again("after the time-out")
            settled_redeems(h, codes)
        check("a redeem answer that never comes (or stops after its headers) is given up after "
              "the time-out: the next code is requested, or our page with Try again to the start "
              "address", hung)

        def odd():
            for answer in ("no-content", "attachment", "data-redirect"):
                sign_in(answer, answer)
                time.sleep(1.5)
                try_again(answer)
            settled_redeems(h, codes)
        check("a redeem answer the engine cannot show (204, an attachment, a redirect to data:) "
              "gets our page with Try again to the start address", odd)
    finally:
        h.stop(app)


SCENARIOS = (scenario_one_shot_paths, scenario_stalled_redeem)
