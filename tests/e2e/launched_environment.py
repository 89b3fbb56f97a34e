"""What a program the shell starts finds in its environment.

In the test world GL can only be software, so the program puts
WEBKIT_DISABLE_DMABUF_RENDERER=1 in its own environment at start; the variable
is meant for the engine and its processes only. A handler the page's open
command starts must get the user's environment: no such variable when the
user set none, the user's own value when there is one.
"""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SWITCH = "WEBKIT_DISABLE_DMABUF_RENDERER"

ACT = """
(async function () {
  if (location.pathname !== '/') return;
  const answer = await window.__QUENFOLD_BRIDGE__.invoke('plugin:opener|open_url',
    { url: 'https://elsewhere.example/environment' })
    .then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
  await report('open', answer);
})();
"""


def handler_home(h, name):
    """Fresh XDG data and configuration folders whose default https handler
    writes its environment to the returned file."""
    root = os.path.join(h.work, name)
    os.makedirs(f"{root}/data/applications")
    os.makedirs(f"{root}/config")
    record = f"{root}/handler-environment.json"
    with open(f"{root}/data/applications/environment-recorder.desktop", "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Environment recorder\n"
                f"Exec={sys.executable} {HERE}/environment_recorder.py {record} %u\n"
                "MimeType=x-scheme-handler/https;\n")
    with open(f"{root}/config/mimeapps.list", "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=environment-recorder.desktop\n")
    return {"XDG_DATA_HOME": f"{root}/data", "XDG_CONFIG_HOME": f"{root}/config"}, record


def launched_environment(h, name, user_env):
    """Starts the program with `user_env` over the world's environment, has
    the page open an address and returns the handler's environment."""
    homes, record = handler_home(h, name)
    h.service.reset(act=ACT)
    app = h.launch(env=dict(homes, **user_env))
    try:
        answer = h.service.report("open", 30)["data"]
        assert answer == {"ok": None}, answer
        deadline = time.monotonic() + 10
        while not os.path.exists(record):
            if time.monotonic() > deadline:
                raise AssertionError("the handler was not started")
            time.sleep(0.05)
        with open(record) as f:
            seen = json.load(f)
        assert seen["args"] == ["https://elsewhere.example/environment"], seen["args"]
        return seen["environment"]
    finally:
        h.stop(app)


def scenario_launched_environment(h, check):
    def without_user_value():
        # The world must not carry the variable itself, or this proves
        # nothing; and must force software GL, or the shell never sets it.
        assert SWITCH not in h.env and h.env.get("LIBGL_ALWAYS_SOFTWARE") == "1", h.env
        env = launched_environment(h, "launched-plain", {})
        assert SWITCH not in env, f"{SWITCH}={env[SWITCH]!r} reached the handler"
        assert env.get("LIBGL_ALWAYS_SOFTWARE") == "1", "not the program's environment"
    check(f"a handler the program starts has no {SWITCH} when the user set none",
          without_user_value)

    def with_user_value():
        env = launched_environment(h, "launched-user-value", {SWITCH: "0"})
        assert env.get(SWITCH) == "0", env.get(SWITCH)
    check(f"the user's own {SWITCH}=0 reaches a handler the program starts unchanged",
          with_user_value)
