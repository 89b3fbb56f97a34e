// The engine's DMA-BUF switch, decided once at the start of the process,
// before any thread exists, and kept out of the programs the shell starts.
#pragma once

namespace quenfold::shell::linux_os {

inline constexpr char kDmabufRendererSwitch[] = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Where GL can only be software the views never composite, yet the engine's
// check for its DMA-BUF renderer would set up EGL and a GL context while the
// web context is made (about 100 ms and a rasteriser's threads). There, when
// the user set no value, this sets the switch to 1 in the process
// environment; the engine's own processes inherit it. Call it first thing in
// main: the environment is written while no other thread can read it.
void decide_engine_environment();

// Whether decide_engine_environment set the switch: a program the shell
// starts then gets the environment without it.
bool engine_switch_set_by_us();

}  // namespace quenfold::shell::linux_os
