// The Windows pieces on their own, under Wine: text conversion, the DPI
// awareness fallbacks, the engine environment, icons, the scheme registrar
// and the instance channel.
#include <windows.h>

#include <shellscalingapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/bridge_limits.h"
#include "shell/facilities/deep_link/scheme_registrar.h"
#include "shell/facilities/single_instance/instance_channel.h"
#include "shell/win32/dpi.h"
#include "shell/win32/engine.h"
#include "shell/win32/environment.h"
#include "shell/win32/icon.h"
#include "shell/win32/os_services.h"
#include "shell/win32/owned.h"
#include "shell/win32/text.h"
#include "shell/win32/transport.h"
#include "test_process.h"

namespace quenfold::shell::win32 {
namespace {

// --- text ---------------------------------------------------------------------

TEST(Text, InvalidPartsBecomeReplacementCharacters) {
  struct row {
    std::wstring wide;
    std::string utf8;
  };
  const std::vector<row> rows = {
      {L"plain", "plain"},
      {L"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
      {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xf0\x9f\x98\x80"},  // a surrogate pair
      {std::wstring{L'a', wchar_t(0xD800), L'b'},
       "a\xef\xbf\xbd"
       "b"},                                            // lone high
      {std::wstring{wchar_t(0xDC00)}, "\xef\xbf\xbd"},  // lone low
      {std::wstring{wchar_t(0xD800), wchar_t(0xD800), wchar_t(0xDC00)},
       "\xef\xbf\xbd\xf0\x90\x80\x80"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(to_utf8(r.wide), r.utf8);
  }
  EXPECT_EQ(
      to_wide("caf\xc3\xa9 \xf0\x9f\x98\x80"),
      (std::wstring{L'c', L'a', L'f', wchar_t(0xE9), L' ', wchar_t(0xD83D), wchar_t(0xDE00)}));
  EXPECT_EQ(to_wide("a\xff"
                    "b\xe2\x82"),
            (std::wstring{L'a', wchar_t(0xFFFD), L'b', wchar_t(0xFFFD)}));
}

TEST(Text, OsErrorTextEndsWithTheCode) {
  const std::string text = os_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

// --- DPI awareness ------------------------------------------------------------

struct dpi_fakes {
  static inline std::vector<std::string> calls;
  static inline BOOL context_v2_ok = TRUE;
  static BOOL WINAPI set_context(DPI_AWARENESS_CONTEXT c) {
    const bool v2 = c == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2;
    calls.push_back(v2 ? "context v2" : "context v1");
    return v2 ? context_v2_ok : TRUE;
  }
  static HRESULT WINAPI set_awareness(PROCESS_DPI_AWARENESS a) {
    calls.push_back(a == PROCESS_PER_MONITOR_DPI_AWARE ? "process per-monitor" : "process other");
    return S_OK;
  }
  static BOOL WINAPI set_aware() {
    calls.push_back("system");
    return TRUE;
  }
};

template <class F>
FARPROC as_proc(F f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(f));
}

TEST(Dpi, AwarenessFallsBackInOrder) {
  struct row {
    std::vector<std::string> available;  // exported names
    BOOL v2_ok;
    dpi_awareness expected;
    std::vector<std::string> calls;
  };
  const std::vector<row> rows = {
      {{"SetProcessDpiAwarenessContext", "SetProcessDpiAwareness", "SetProcessDPIAware"},
       TRUE,
       dpi_awareness::per_monitor_v2,
       {"context v2"}},
      {{"SetProcessDpiAwarenessContext", "SetProcessDpiAwareness"},
       FALSE,
       dpi_awareness::per_monitor,
       {"context v2", "context v1"}},
      {{"SetProcessDpiAwareness", "SetProcessDPIAware"},
       TRUE,
       dpi_awareness::per_monitor_process,
       {"process per-monitor"}},
      {{"SetProcessDPIAware"}, TRUE, dpi_awareness::system, {"system"}},
      {{}, TRUE, dpi_awareness::unaware, {}},
  };
  for (const auto& r : rows) {
    dpi_fakes::calls.clear();
    dpi_fakes::context_v2_ok = r.v2_ok;
    std::vector<std::string> lookups;
    const auto lookup = [&](const wchar_t* module, const char* name) -> FARPROC {
      lookups.push_back(to_utf8(module) + "!" + name);
      const std::string n = name;
      if (std::find(r.available.begin(), r.available.end(), n) == r.available.end())
        return nullptr;
      if (n == "SetProcessDpiAwarenessContext")
        return as_proc(&dpi_fakes::set_context);
      if (n == "SetProcessDpiAwareness")
        return as_proc(&dpi_fakes::set_awareness);
      return as_proc(&dpi_fakes::set_aware);
    };
    EXPECT_EQ(make_process_dpi_aware(lookup), r.expected) << r.calls.size();
    EXPECT_EQ(dpi_fakes::calls, r.calls);
    for (const auto& l : lookups) {
      const bool per_process = l.ends_with("!SetProcessDpiAwareness");
      EXPECT_TRUE(l.starts_with(per_process ? "shcore.dll!" : "user32.dll!")) << l;
    }
  }
}

TEST(Dpi, FrameOfAnOverlappedWindowGrowsWithDpi) {
  const SIZE at96 = frame_size(WS_OVERLAPPEDWINDOW, 0, 96);
  const SIZE at144 = frame_size(WS_OVERLAPPEDWINDOW, 0, 144);
  EXPECT_GT(at96.cx, 0);
  EXPECT_GT(at96.cy, at96.cx);  // the caption adds height
  EXPECT_GE(at144.cy, at96.cy);
}

// --- engine environment -------------------------------------------------------

// The first of the user's preferred UI languages, read through another call
// than the one the program uses.
std::wstring preferred_ui_language() {
  ULONG count = 0;
  ULONG size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0)
    return L"<none>";
  std::wstring names(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size))
    return L"<none>";
  return names.c_str();
}

TEST(Environment, OptionsCarryTheFixedValues) {
  const auto o = make_engine_options(std::wstring(L"C:\\data\\x"), "quenfold-app://localhost");
  EXPECT_EQ(o.user_data_folder, L"C:\\data\\x");
  EXPECT_EQ(to_utf8(o.additional_browser_arguments),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(o.target_compatible_browser_version, L"145.0.3800.47");
  EXPECT_EQ(o.language, preferred_ui_language());
  EXPECT_EQ(o.local_origin, "quenfold-app://localhost");
  EXPECT_TRUE(make_engine_options(std::nullopt, "").user_data_folder.empty());
}

TEST(Environment, PageOriginComesFromTheDocumentAddress) {
  const std::string local = "quenfold-app://localhost";
  struct row {
    std::string address;
    std::string origin;
  };
  const std::vector<row> rows = {
      {"https://www.quenfold.com/?app=desktop", "https://www.quenfold.com"},
      {"HTTPS://WWW.Quenfold.com:443/a#b", "https://www.quenfold.com"},
      {"http://quenfold.com:8080/x", "http://quenfold.com:8080"},
      {"https://www.quenfold.com.example.net/", "https://www.quenfold.com.example.net"},
      {"quenfold-app://localhost/index.html", local},
      {"quenfold-app://localhost", local},
      {"quenfold-app://localhost:8080/", "null"},
      {"quenfold-app://user@localhost/", "null"},
      {"quenfold-app://other/", "null"},
      {"quenfold-apps://localhost/", "null"},
      {"about:blank", "null"},
      {"data:text/html,<p>x", "null"},
      {"file:///C:/x.html", "null"},
      {"not an address", "null"},
      {"", "null"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(page_origin(r.address, local), r.origin) << r.address;
}

// The transport's messages: the id is read and the body's place found without
// reading the body; anything else a page posts is not a call.
TEST(Transport, MessagesAreTheIdALineBreakAndTheBody) {
  struct row {
    std::string text;
    std::optional<transport_message> expected;
  };
  const std::string limit(kMaxBridgeBody, 'b');
  const std::string id = "0123456789abcdef-1";
  const std::string longest(kMaxTransportId, 'f');
  const std::vector<row> rows = {
      {id + "\n{\"key\":\"k\"}", transport_message{id, 19, false}},
      {id + "\n", transport_message{id, 19, false}},
      {"0123456789abcdef-123456789012345\nbody\nwith\nbreaks",
       transport_message{"0123456789abcdef-123456789012345", 33, false}},
      {longest + "\nbody", transport_message{longest, kMaxTransportId + 1, false}},
      {id + "\n" + limit, transport_message{id, 19, false}},
      {id + "\n" + limit + "b", transport_message{id, 19, true}},
      {longest + "f\nbody", std::nullopt},  // an id no script writes
      {"0123456789ABCDEF-1\nbody", std::nullopt},
      {"0123456789abcdef-1 \nbody", std::nullopt},
      {"0123456789abcdef_1\nbody", std::nullopt},
      {"\"0123456789abcdef-1\"\nbody", std::nullopt},
      {"\nbody", std::nullopt},
      {"0123456789abcdef-1", std::nullopt},
      {"{\"id\":\"0123456789abcdef-1\",\"body\":\"x\"}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text.substr(0, 50));
    const auto got = read_transport_message(r.text);
    ASSERT_EQ(got.has_value(), r.expected.has_value());
    if (got) {
      EXPECT_EQ(got->id, r.expected->id);
      EXPECT_EQ(got->body_at, r.expected->body_at);
      EXPECT_EQ(got->too_large, r.expected->too_large);
    }
  }
}

TEST(Environment, DataFolderIsUnderLocalAppDataAndIsCreatedWithParents) {
  const auto folder = engine_data_folder(L"com.example.desktop");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->ends_with(L"\\com.example.desktop"));
  EXPECT_NE(folder->find(L"AppData\\Local"), std::wstring::npos) << to_utf8(*folder);

  const auto base = std::filesystem::temp_directory_path() / L"quenfold-folder-test";
  std::filesystem::remove_all(base);
  const auto deep = (base / L"a" / L"b" / L"c").wstring();
  ASSERT_TRUE(ensure_folder(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(ensure_folder(deep));  // an existing folder is reused

  // A file where a parent folder should be: the creation fails with its error.
  const auto blocked = base / L"file";
  {
    std::FILE* f = _wfopen(blocked.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  const auto failed = ensure_folder((blocked / L"x").wstring());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("(os error "), std::string::npos);
  std::filesystem::remove_all(base);
}

TEST(Environment, LanguageIsTheLocaleNameNeutralNamesAllowed) {
  struct row {
    LANGID language;
    std::wstring name;
  };
  const std::vector<row> rows = {
      {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), L"en-US"},
      {MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN), L"pt-BR"},
      {MAKELANGID(LANG_GERMAN, SUBLANG_NEUTRAL), L"de"},  // no region
      {MAKELANGID(LANG_JAPANESE, SUBLANG_NEUTRAL), L"ja"},
      {0x00FF, L""},  // no such language
  };
  for (const auto& r : rows)
    EXPECT_EQ(locale_name(r.language), r.name) << std::hex << r.language;
}

TEST(Environment, MissingEngineTextHasThreeParagraphsAndTheLink) {
  const std::string text = to_utf8(missing_engine_text());
  const std::string link = to_utf8(std::wstring(kEngineDownloadPage));
  EXPECT_EQ(text,
            "Could not find the WebView2 Runtime.\n\n"
            "Make sure it is installed or download it from <A href=\"" +
                link + "\">" + link +
                "</A>\n\n"
                "You may have it installed on another user account, but it is not "
                "available for this one.\n");
}

// --- icons --------------------------------------------------------------------

TEST(Icon, ApplicationIconIsReadAsRgbaAtTheLargeIconSize) {
  const auto icon = load_icon_image();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXICON)));
  EXPECT_EQ(icon->height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYICON)));
  ASSERT_EQ(icon->rgba.size(), std::size_t{icon->width} * icon->height * 4);
  // The corners of the tile are transparent, its centre line is not; the
  // tile is blue, so red < blue proves the channel order.
  EXPECT_EQ(icon->rgba[3], 0);
  const std::size_t left_middle = (std::size_t{icon->height} / 2 * icon->width + 3) * 4;
  EXPECT_EQ(icon->rgba[left_middle + 3], 255);
  EXPECT_LT(icon->rgba[left_middle], icon->rgba[left_middle + 2]);

  EXPECT_FALSE(load_icon_image(nullptr, 4242));  // no such resource
  EXPECT_TRUE(make_icon(*icon));
  EXPECT_FALSE(make_icon(image{{1, 2, 3}, 2, 2}));  // wrong pixel count
}

TEST(Icon, PixelsTakeTheirAlphaFromTheMaskOnlyWhenTheyHaveNone) {
  // A 2 x 2 icon: blue, green / red, white in BGRA; mask rows "01" and "10".
  const auto icon_of = [](std::uint8_t alpha) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = -2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    const unique_bitmap color(
        CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
    const std::uint8_t bgra[16] = {255, 0, 0,   alpha, 0,   255, 0,   alpha,
                                   0,   0, 255, alpha, 255, 255, 255, alpha};
    std::memcpy(pixels, bgra, sizeof(bgra));
    const std::uint16_t rows[2] = {0x40, 0x80};  // word-aligned rows, high bit first
    const unique_bitmap mask(CreateBitmap(2, 2, 1, 1, rows));
    ICONINFO parts{TRUE, 0, 0, mask.get(), color.get()};
    return unique_icon(CreateIconIndirect(&parts));
  };
  const auto without_alpha = icon_of(0);
  ASSERT_TRUE(without_alpha);
  const auto masked = icon_image(without_alpha.get());
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->rgba, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 255, 0, 0,  //
                                                     255, 0, 0, 0, 255, 255, 255, 255}));
  const auto with_alpha = icon_of(128);
  ASSERT_TRUE(with_alpha);
  const auto kept = icon_image(with_alpha.get());
  ASSERT_TRUE(kept);
  for (std::size_t i = 3; i < kept->rgba.size(); i += 4)
    EXPECT_EQ(kept->rgba[i], 128) << i;  // the mask is not consulted

  // Monochrome: mask and image in one bitmap of twice the height, no colour.
  const std::uint16_t mono_rows[4] = {0, 0, 0xC0, 0xC0};
  const unique_bitmap mono_mask(CreateBitmap(2, 4, 1, 1, mono_rows));
  ICONINFO mono{TRUE, 0, 0, mono_mask.get(), nullptr};
  const unique_icon monochrome(CreateIconIndirect(&mono));
  ASSERT_TRUE(monochrome);
  EXPECT_FALSE(icon_image(monochrome.get()));
}

// --- scheme registrar -----------------------------------------------------------

TEST(SchemeRegistrar, WritesTheFourRowsOverOldData) {
  const std::wstring root = L"Software\\Classes\\quenfold-unit-test";
  RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
  {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (root + L"\\shell\\open\\command").c_str(), 0,
                              nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const unique_key key(k);
    const DWORD old = 7;
    RegSetValueExW(k, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old), sizeof(old));
  }
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const std::wstring path = exe;

  auto registrar = make_scheme_registrar();
  ASSERT_TRUE(registrar->register_scheme({"quenfold-unit-test", "com.example.desktop", "Example"}));
  EXPECT_EQ(testing::hkcu_text(root, nullptr), L"URL:com.example.desktop protocol");
  EXPECT_EQ(testing::hkcu_text(root, L"URL Protocol"), L"");
  EXPECT_EQ(testing::hkcu_text(root + L"\\DefaultIcon", nullptr), path + L",0");
  EXPECT_EQ(testing::hkcu_text(root + L"\\shell\\open\\command", nullptr),
            L"\"" + path + L"\" \"%1\"");
  RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
}

// --- instance channel -----------------------------------------------------------

struct recording_sink final : single_instance::handoff_sink {
  std::vector<single_instance::launch> launches;
  void on_launch(const single_instance::launch& l) override { launches.push_back(l); }
};

TEST(InstanceChannel, FirstOwnsTheNamesSecondHandsOverThenTheNextIsFirst) {
  const auto names = single_instance::names_for("com.example.unit-channel");
  recording_sink sink;
  auto first = make_instance_channel();
  ASSERT_EQ(first->claim(names, sink), single_instance::instance_role::first);

  const HWND handoff =
      FindWindowW(to_wide(names.window_class).c_str(), to_wide(names.window_title).c_str());
  ASSERT_NE(handoff, nullptr);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(handoff, GWL_EXSTYLE)) & 0x080800A0u, 0x080800A0u);
  // The system adds WS_CLIPSIBLINGS to every top-level window.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(handoff, GWL_STYLE)) & ~DWORD{WS_CLIPSIBLINGS},
            0x90000000u);

  recording_sink unused;
  auto second = make_instance_channel();
  ASSERT_EQ(second->claim(names, unused), single_instance::instance_role::second);
  const single_instance::launch l{"C:\\work", {"C:\\q.exe", "quenfold://x?code=1"}};
  second->hand_over(l);  // same thread: the procedure runs inside the send
  ASSERT_EQ(sink.launches.size(), 1u);
  EXPECT_EQ(sink.launches[0], l);
  EXPECT_TRUE(unused.launches.empty());

  // Forms the receiver accepts or ignores, sent as raw messages.
  const auto send = [&](ULONG_PTR form, std::string payload) {
    COPYDATASTRUCT data{form, static_cast<DWORD>(payload.size()), payload.data()};
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(handoff, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 1000,
                        &answer);
    return answer;
  };
  EXPECT_EQ(send(1542, "C:\\w|C:\\q.exe|quenfold://y"), TRUE);
  EXPECT_EQ(send(1543, "only-a-directory"), TRUE);
  EXPECT_EQ(send(77, std::string("x\0y", 3)), TRUE);
  ASSERT_EQ(sink.launches.size(), 3u);
  EXPECT_EQ(sink.launches[1], (single_instance::launch{"C:\\w", {"C:\\q.exe", "quenfold://y"}}));
  EXPECT_EQ(sink.launches[2], (single_instance::launch{"only-a-directory", {}}));

  second->close();
  first->close();
  EXPECT_EQ(FindWindowW(to_wide(names.window_class).c_str(), nullptr), nullptr);
  recording_sink next_sink;
  auto next = make_instance_channel();
  EXPECT_EQ(next->claim(names, next_sink), single_instance::instance_role::first);
}

TEST(InstanceChannel, SecondGivesUpAfterAboutASecondWithoutAWindow) {
  const auto names = single_instance::names_for("com.example.unit-orphan");
  // Only the mutex exists: a first instance whose handoff window is gone.
  const unique_kernel_handle held(CreateMutexW(nullptr, TRUE, to_wide(names.mutex).c_str()));
  ASSERT_TRUE(held);
  recording_sink sink;
  auto second = make_instance_channel();
  ASSERT_EQ(second->claim(names, sink), single_instance::instance_role::second);
  const ULONGLONG start = GetTickCount64();
  second->hand_over({"C:\\", {"C:\\q.exe"}});
  const ULONGLONG took = GetTickCount64() - start;
  EXPECT_GE(took, 900u);
  EXPECT_LT(took, 5000u);
}

}  // namespace
}  // namespace quenfold::shell::win32
